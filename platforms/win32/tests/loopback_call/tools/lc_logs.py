"""The clients' SDK and engine logs: the lines written at level CRIT, of
which a normal call writes none. A line of these logs begins with its
sequence number, the date, the time and the four-character level name
("0594 261229 20:54:22.759 CRIT ..."); continuation lines of a multi-part
message begin with spaces and belong to the line before them."""
import os
import re

CRIT = re.compile(rb"^\d{4} \d{6} \d\d:\d\d:\d\d\.\d{3} CRIT ")


def text_logs(home):
    """The SDK and engine logs under a client's home folder (the .log files;
    the RTP media logs are binary and named otherwise)."""
    out = []
    for base, _, files in os.walk(home):
        for name in files:
            if name.endswith(".log"):
                out.append(os.path.join(base, name))
    return sorted(out)


def crit_lines(paths):
    """Every CRIT line of the files, as (path, line text) in file order."""
    found = []
    for path in paths:
        try:
            with open(path, "rb") as f:
                for line in f:
                    if CRIT.match(line):
                        found.append((path, line.rstrip(b"\r\n").decode("utf-8", "replace")))
        except OSError:
            continue
    return found
