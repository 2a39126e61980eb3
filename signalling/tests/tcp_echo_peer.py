#!/usr/bin/env python3
"""Loopback TCP peer for the transport tests.

Prints its port, then accepts connections one after another and echoes what
each sends. With CLOSE_AFTER (first argument) above 0 the peer closes a
connection itself once it has echoed that many bytes. Ends on its own after
30 s without a connection.
"""
import socket
import sys

close_after = int(sys.argv[1]) if len(sys.argv) > 1 else 0
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0))
srv.listen(4)
srv.settimeout(30)
print(srv.getsockname()[1], flush=True)
while True:
    try:
        conn, _ = srv.accept()
    except socket.timeout:
        break
    total = 0
    with conn:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            conn.sendall(data)
            total += len(data)
            if close_after and total >= close_after:
                break
