#!/usr/bin/env python3
"""A model of the room document's apply rules, for the room-info test.

Reads a file of packed conference_info documents (each preceded by its
length as 4 big-endian bytes), decodes the protobuf wire format itself, and
applies the rules of the room's member document: the version gate, FULL
replacement, the change and reconnect decisions, the first 32 sources and
the first 256 feature ids. After every document it prints one line:
"changed;members;total;" (with "rm" after every third document, when the
disconnected members are dropped afterwards).
"""
import sys

MAX_MEDIA = 32
MAX_FIDS = 256


def varint(buf, pos):
    value, shift = 0, 0
    while True:
        if pos >= len(buf):
            raise ValueError("truncated varint")
        b = buf[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        if not b & 0x80:
            return value, pos
        shift += 7


def fields(buf):
    """Yields (field number, wire type, value) of one message."""
    pos = 0
    while pos < len(buf):
        key, pos = varint(buf, pos)
        num, wt = key >> 3, key & 7
        if wt == 0:
            value, pos = varint(buf, pos)
        elif wt == 2:
            n, pos = varint(buf, pos)
            value = bytes(buf[pos:pos + n])
            if len(value) != n:
                raise ValueError("truncated field")
            pos += n
        elif wt == 5:
            value = bytes(buf[pos:pos + 4])
            pos += 4
        elif wt == 1:
            value = bytes(buf[pos:pos + 8])
            pos += 8
        else:
            raise ValueError("wire type")
        yield num, wt, value


def src(buf):
    s = {"name": None, "id": None}
    for num, wt, v in fields(buf):
        if num == 1 and wt == 2:
            s["name"] = v.decode()
        elif num == 2 and wt == 0:
            s["id"] = v & 0xFFFFFFFF
    return s


def member_info(buf):
    m = {"uid": None, "connect": None, "phrase": None, "fids": [], "srcs": [], "chans": [], "svc": None}
    for num, wt, v in fields(buf):
        if num == 1 and wt == 2:
            m["uid"] = v.decode()
        elif num == 3 and wt == 0:
            m["connect"] = v != 0
        elif num == 4 and wt == 2:
            m["phrase"] = v.decode()
        elif num == 5 and wt == 0:
            m["fids"].append(v & 0xFFFFFFFF)
        elif num == 6 and wt == 2:
            m["srcs"].append(src(v))
        elif num == 7 and wt == 2:
            m["chans"].append(v.decode())
        elif num == 8 and wt == 2:
            m["svc"] = v.decode()
    return m


def conference_info(buf):
    d = {"state": None, "ver": None, "whole": None, "members": []}
    for num, wt, v in fields(buf):
        if num == 1 and wt == 0:
            d["state"] = v
        elif num == 2 and wt == 0:
            d["ver"] = v & 0xFFFFFFFF
        elif num == 3 and wt == 2:
            for n2, w2, v2 in fields(v):
                if n2 == 1 and w2 == 0:
                    d["whole"] = v2 & 0xFFFFFFFF
        elif num == 4 and wt == 2:
            d["members"].append(member_info(v))
    return d


def valid(s):
    return s["name"] is not None and s["id"] is not None


class Room:
    def __init__(self):
        self.members = []
        self.total = 0
        self.last_ver = 0

    def find(self, uid, svc):
        for m in self.members:
            if m["uid"] == uid and (m["svc"] or "") == (svc or ""):
                return m
        return None

    @staticmethod
    def set_streams(m, pb):
        m["media"] = [(s["name"], s["id"]) for s in pb["srcs"][:MAX_MEDIA] if valid(s)]

    def apply(self, doc):
        if doc["state"] is None or doc["ver"] is None:
            return False
        if self.last_ver != 0 and doc["ver"] <= self.last_ver:
            return False
        if doc["state"] == 1:
            self.members = []
        changed = False
        for pb in doc["members"]:
            if pb["uid"] is None or pb["connect"] is None:
                continue
            m = self.find(pb["uid"], pb["svc"])
            if m is not None:
                media_differ = len(m["media"]) != len(pb["srcs"]) or any(
                    not any(valid(s) and s["name"] == name and s["id"] == sid for s in pb["srcs"])
                    for name, sid in m["media"])
                chans_differ = len(m["chans"]) != len(pb["chans"]) or any(c not in pb["chans"] for c in m["chans"])
                if m["connected"] == pb["connect"] and not media_differ and not chans_differ:
                    continue
                rec = pb["connect"] and len(pb["srcs"]) > 0 and any(
                    s["name"] == name and (s["id"] is None or s["id"] != sid)
                    for name, sid in m["media"] for s in pb["srcs"] if s["name"] is not None)
                if pb["connect"]:
                    self.set_streams(m, pb)
                    m["chans"] = list(pb["chans"])
                    m["connected"] = True
                else:
                    m["media"] = []
                    m["connected"] = False
                m["rec"] = rec
                changed = True
                continue
            changed = True
            if not pb["connect"]:
                continue
            m = {"uid": pb["uid"], "svc": pb["svc"], "connected": True, "rec": False,
                 "fids": pb["fids"][:MAX_FIDS], "chans": list(pb["chans"])}
            self.set_streams(m, pb)
            self.members.append(m)
        if doc["whole"] is not None:
            self.total = doc["whole"]
            changed = True
        self.last_ver = doc["ver"]
        return changed

    def line(self, changed):
        parts = []
        for m in self.members:
            parts.append("%s/%s,%s,%s,%s,%s,%d" % (
                m["uid"], m["svc"] or "", "c" if m["connected"] else "d", "r" if m["rec"] else "-",
                ".".join("%s:%d" % ms for ms in m["media"]), ".".join(m["chans"]), len(m["fids"])))
        return "%d;%s;%d" % (1 if changed else 0, "|".join(parts), self.total)


def main():
    data = open(sys.argv[1], "rb").read()
    room = Room()
    pos, index = 0, 0
    while pos < len(data):
        n = int.from_bytes(data[pos:pos + 4], "big")
        pos += 4
        buf = data[pos:pos + n]
        pos += n
        try:
            doc = conference_info(buf)
        except ValueError:
            doc = {"state": None, "ver": None}
        changed = room.apply(doc)
        line = room.line(changed)
        if index % 3 == 2:
            room.members = [m for m in room.members if m["connected"]]
            line += ";rm"
        else:
            line += ";"
        print(line)
        index += 1


if __name__ == "__main__":
    main()
