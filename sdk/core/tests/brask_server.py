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

    brask_server.py --loopback-call --cert CERT --key KEY --records DIR
                    --sig-ready READY.json --secrets-out FILE [--ready FILE]
                    [--initiator-port P --responder-port P --push-out FILE]
                    [--member-port USER=PORT ...]

The loopback call's REST server: one port of 127.0.0.1 with CERT, printed on
stdout (and written as {"port": n} to --ready). It answers the call acquire
("/v1/call/acquire/<service>/<user>" or "/v2/...") with the proxy 127.0.0.1
at the initiator's port and a communication parameter holding the server
public key of the signalling server's ready file ("pub_key"); "/log" with
200. Every request goes to DIR/requests/<n>.json and .body, every document
posted to "/log" to DIR/stats/<n>.json. The push for the responder needs the
communication id that the initiator's set-up made: the stdin line "push
<id>" writes the Base64 push text (proxy 127.0.0.1 at the responder's port)
to --push-out and prints "pushed". The call tokens it hands out are written
to --secrets-out as JSON, for the logs' secret scan.

For a conference, each --member-port names a member and its link's port to
the conference server (whose ready file is --sig-ready). A join
("/v1/gcall/<room service>/<room>/join" or "/v2/...") from a user named there
is answered with that port as the member's proxy, the conference server's
own port as the room server's and a token of the member's own; a join from
anyone else, or without a readable body, gets 403. The acquire gets 403 when
no call's ports are given.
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


class CallServer:
    """State of the loopback call's REST server."""

    def __init__(self, args):
        import argparse
        import secrets
        ap = argparse.ArgumentParser(prog="brask_server.py --loopback-call")
        for name in ("--cert", "--key", "--records", "--sig-ready", "--secrets-out"):
            ap.add_argument(name, required=True)
        # A 1:1 call: the two parties' link ports and where the push goes.
        ap.add_argument("--initiator-port", type=int)
        ap.add_argument("--responder-port", type=int)
        ap.add_argument("--push-out")
        # A conference: each member's link port to the conference server, as
        # USER=PORT; a join from a user named here is accepted with that port
        # as its proxy, any other join refused.
        ap.add_argument("--member-port", action="append", default=[], metavar="USER=PORT")
        ap.add_argument("--ready")
        # The media crypto suite: "c2se" true switches the end-to-end keys off
        # (Normal_SRTP, keys in the offer); false keeps them (E2EE_basic_crypto).
        ap.add_argument("--crypto", choices=("Normal_SRTP", "E2EE_basic_crypto"), default="Normal_SRTP")
        self.args = ap.parse_args(args)
        self.member_ports = {}
        for item in self.args.member_port:
            user, _, port = item.partition("=")
            if not user or not port.isdigit() or not 0 < int(port) < 65536:
                ap.error("--member-port takes USER=PORT, not %r" % item)
            self.member_ports[user] = int(port)
        call_args = (self.args.initiator_port, self.args.responder_port, self.args.push_out)
        if any(a is not None for a in call_args) and not all(a is not None for a in call_args):
            ap.error("a call needs --initiator-port, --responder-port and --push-out together")
        if call_args[0] is None and not self.member_ports:
            ap.error("give a call's ports or at least one --member-port")
        with open(self.args.sig_ready) as f:
            ready = json.load(f)
        self.pub_key = ready["pub_key"]
        # The room server's port, which members name in their participation
        # request: the conference server's own signalling port.
        self.room_port = ready["ports"][0]
        self.comm_param = json.dumps({"cv6b": 0, "mpkey": self.pub_key, "cum": 0,
                                      "c2se": self.args.crypto == "Normal_SRTP"}, separators=(",", ":"))
        self.from_token = "ft-" + secrets.token_hex(16)
        self.call_token = "ct-" + secrets.token_hex(16)
        self.join_tokens = {user: "jt-" + secrets.token_hex(16) for user in self.member_ports}
        self.lock = threading.Lock()
        self.counter = 0
        self.acquire = None  # the acquire request's body, for the push
        for sub in ("requests", "stats"):
            os.makedirs(os.path.join(self.args.records, sub), exist_ok=True)
        _write_whole(self.args.secrets_out, json.dumps({"fromToken": self.from_token, "callToken": self.call_token,
                                                        "joinTokens": self.join_tokens}))

    def next_number(self):
        with self.lock:
            self.counter += 1
            return self.counter

    def acquired(self):
        return {"status": "success", "data": {
            "fromZone": "kr", "fromToken": self.from_token, "toZone": "kr",
            "voipAddress": "127.0.0.1", "voipUdpPort": self.args.initiator_port, "commParam": self.comm_param}}

    def joined(self, body):
        """The answer to a join: the member's own link port as its proxy."""
        user = (body.get("requestContext") or {}).get("userId")
        port = self.member_ports.get(user) if isinstance(user, str) else None
        if port is None:
            return None
        return {"status": "success", "data": {
            "fromZone": "kr", "token": self.join_tokens[user], "krestoZone": "kr",
            "krestoAddress": "127.0.0.1", "krestoUdpPort": self.room_port, "dorakAddress": "127.0.0.1",
            "voipAddress": "127.0.0.1", "voipUdpPort": port, "commParam": self.comm_param}}

    def push(self, comm_id):
        body = self.acquire or {}
        ctx = body.get("requestContext", {})
        push = {"fromServiceId": ctx.get("serviceId", ""), "fromZone": "kr",
                "callType": "AV" if body.get("callType") == "V" else "a", "sid": comm_id, "toZone": "kr",
                "callToken": self.call_token, "voipAddress": "127.0.0.1",
                "voipUdpPort": self.args.responder_port, "commParam": self.comm_param}
        import base64
        _write_whole(self.args.push_out, base64.b64encode(json.dumps(push).encode()).decode())


def _write_whole(path, text):
    """Writes a file so that a reader sees all of it or none."""
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.rename(path + ".tmp", path)


class CallHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    def handle_any(self):
        st = CallHandler.state
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        n = st.next_number()
        out = os.path.join(st.args.records, "requests", str(n))
        with open(out + ".body", "wb") as f:
            f.write(body)
        _write_whole(out + ".json", json.dumps({"method": self.command, "path": self.path,
                                                "headers": [[k, v] for k, v in self.headers.items()]}))
        parts = self.path.split("?")[0].strip("/").split("/")
        if self.command == "POST" and parts == ["log"]:
            _write_whole(os.path.join(st.args.records, "stats", "%d.json" % n), body.decode("utf-8", "replace"))
            self.answer(200, b"{}")
        elif self.command == "POST" and len(parts) == 5 and parts[0] in ("v1", "v2") and parts[1:3] == ["call", "acquire"]:
            if st.args.initiator_port is None:
                self.answer(403, b'{"status":"fail","code":"403"}')
                return
            try:
                st.acquire = json.loads(body.decode("utf-8"))
            except ValueError:
                st.acquire = {}
            self.answer(200, json.dumps(st.acquired()).encode())
        elif self.command == "POST" and len(parts) == 5 and parts[0] in ("v1", "v2") and parts[1] == "gcall" \
                and parts[4] == "join":
            try:
                doc = json.loads(body.decode("utf-8"))
            except ValueError:
                doc = None
            answer = st.joined(doc) if isinstance(doc, dict) else None
            if answer is None:
                self.answer(403, b'{"status":"fail","code":"403"}')
            else:
                self.answer(200, json.dumps(answer).encode())
        else:
            self.answer(404, b'{"status":"fail","code":"404"}')

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = handle_any
    do_POST = handle_any


def loopback_call_main(args):
    st = CallServer(args)
    CallHandler.state = st
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), CallHandler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(st.args.cert, st.args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    if st.args.ready:
        _write_whole(st.args.ready, json.dumps({"port": port}))
    print(port, flush=True)
    # Control lines until stdin closes (or SIGTERM).
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] == "push":
            if st.args.push_out is None:
                print("no call to push", flush=True)
                continue
            st.push(words[1])
            print("pushed", flush=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--loopback-call":
        import signal
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        loopback_call_main(sys.argv[2:])
    else:
        main()
