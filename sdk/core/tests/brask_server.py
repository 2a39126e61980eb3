#!/usr/bin/env python3
"""The REST client tests' server: HTTPS on 127.0.0.1 with a test CA's certificate.

    brask_server.py DIR TRUSTED_CERT TRUSTED_KEY FOREIGN_CERT FOREIGN_KEY

Listens on two ports of 127.0.0.1, one presenting a certificate of the test CA
and one of a CA the client does not know, and prints "<trusted> <foreign>".
Each request is recorded as DIR/<n>.json (method, path, headers, body, whether
the body parses as JSON) and its body as DIR/<n>.body. The first path segment
chooses the answer:
  json      200 with a JSON document
  acquire   200 with an accepted call acquisition (the SDK core's call tests)
  slowacquire  the same after half a second
  joingcall 200 with an accepted group call join (the SDK core's conference tests)
  joinnokresto  the same without "krestoAddress"
  slowjoin  the accepted join after half a second
  empty     200 with no body
  created   201 with a JSON document
  redirect  302 to /json/elsewhere
  fail      500 with a text body
  notjson   200 with a text that is not JSON
  chunked   200, a JSON document sent in chunks of the sizes the query names
  hang      reads the request and never answers
  forbidden 403 with a text holding a newline, a carriage return, an escape
            sequence and a NUL; "forbidden?long": 3000 bytes of lines
  big       200 with a JSON document of exactly the bytes the query names,
            with its length announced; "bigchunked": the same, chunked, with
            no length
  moved     302 to http://127.0.0.1:<the port the query names>/json
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

ANSWER = {"callId": "c-1", "token": "server-token", "zones": ["a", "b"]}
ACQUIRED = {
    "status": "success",
    "data": {
        "fromZone": "kr",
        "fromToken": "acquired-client-token",
        "toZone": "jp",
        "voipAddress": "127.0.0.1",
        "voipUdpPort": 9,
        "commParam": "{}",
    },
}
JOINED = {
    "status": "success",
    "data": {
        "fromZone": "kr",
        "token": "joined-client-token",
        "krestoZone": "kz-1",
        "krestoAddress": "127.0.0.1",
        "krestoUdpPort": 9,
        "dorakAddress": "127.0.0.2",
        "voipAddress": "127.0.0.1",
        "voipUdpPort": 9,
        "commParam": "{}",
    },
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    counter = 0
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def record(self, body):
        with Handler.lock:
            Handler.counter += 1
            n = Handler.counter
        try:
            json.loads(body.decode("utf-8"))
            parses = True
        except ValueError:
            parses = False
        rec = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_parses": parses,
        }
        out = os.path.join(sys.argv[1], str(n))
        with open(out + ".body", "wb") as f:
            f.write(body)
        # The record appears last and whole, so a reader never sees half of it.
        with open(out + ".tmp", "w") as f:
            json.dump(rec, f)
        os.rename(out + ".tmp", out + ".json")

    def send(self, status, body, ctype="application/json", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        self.record(body)
        mode, _, query = self.path.lstrip("/").partition("/")[0].partition("?")
        doc = json.dumps(ANSWER).encode()
        if mode == "json":
            self.send(200, doc)
        elif mode == "acquire":
            self.send(200, json.dumps(ACQUIRED).encode())
        elif mode == "slowacquire":
            time.sleep(0.5)
            self.send(200, json.dumps(ACQUIRED).encode())
        elif mode == "joingcall":
            self.send(200, json.dumps(JOINED).encode())
        elif mode == "slowjoin":
            time.sleep(0.5)
            self.send(200, json.dumps(JOINED).encode())
        elif mode == "joinnokresto":
            answer = json.loads(json.dumps(JOINED))
            del answer["data"]["krestoAddress"]
            self.send(200, json.dumps(answer).encode())
        elif mode == "empty":
            self.send(200, b"")
        elif mode == "created":
            self.send(201, doc)
        elif mode == "redirect":
            self.send(302, b"", extra=[("Location", "/json/elsewhere")])
        elif mode == "fail":
            self.send(500, b"internal failure", ctype="text/plain")
        elif mode == "notjson":
            self.send(200, b"this is not json", ctype="text/plain")
        elif mode == "chunked":
            sizes = [int(s) for s in query.split(",")] if query else [1, 2, 3]
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            pos = 0
            for size in sizes + [len(doc)]:
                part = doc[pos:pos + size]
                pos += len(part)
                if part:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    self.wfile.flush()
                    time.sleep(0.01)  # separate TLS records, separate chunks to the client
            self.wfile.write(b"0\r\n\r\n")
        elif mode == "hang":
            time.sleep(30)
        elif mode == "forbidden":
            body = (b"x" * 2 + b"\n") * 1000 if query == "long" else \
                b"denied\n[E] forged line\x1b[31m\r\n\x00end"
            self.send(403, body, ctype="text/plain")
        elif mode in ("big", "bigchunked"):
            self.send_big(int(query), chunked=mode == "bigchunked")
        elif mode == "moved":
            self.send(302, b"", extra=[("Location", "http://127.0.0.1:%s/json" % query)])
        else:
            self.send(404, b"unknown mode", ctype="text/plain")

    def send_big(self, size, chunked):
        """A JSON document of `size` bytes, {"pad":"xxx..."}, written in
        64 KiB pieces; the client may hang up part-way."""
        head, tail = b'{"pad":"', b'"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        pad = size - len(head) - len(tail)
        pieces = [head]
        while pad > 0:
            pieces.append(b"x" * min(pad, 65536))
            pad -= len(pieces[-1])
        pieces.append(tail)
        try:
            for piece in pieces:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (OSError, ssl.SSLError):
            self.close_connection = True

    do_GET = handle_any
    do_POST = handle_any


def serve(cert, key):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    trusted = serve(sys.argv[2], sys.argv[3])
    foreign = serve(sys.argv[4], sys.argv[5])
    print(trusted, foreign, flush=True)
    # Ends with the test: its stdin closes when the test goes.
    sys.stdin.read()


if __name__ == "__main__":
    main()
