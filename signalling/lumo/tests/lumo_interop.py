"""Media-channel messages built and read by Python's protobuf module over the
reference schema lumo_wire_ref.proto (compiled here with protoc).

  lumo_interop.py PROTOC build   prints "<name> <hex>" per case
  lumo_interop.py PROTOC check   reads "<name> <hex>" lines and compares each
                                 with the case of that name (fields and their
                                 presence); exit status 0 when all agree

The values are those of the C++ test's interop table; a field is set here
exactly when the encoder writes it.
"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def load_schema(protoc):
    out = tempfile.mkdtemp(prefix="lumo_py_")
    atexit.register(shutil.rmtree, out, True)
    subprocess.run([protoc, "--python_out=" + out, "-I", HERE, "lumo_wire_ref.proto"], check=True)
    sys.path.insert(0, out)
    import lumo_wire_ref_pb2  # noqa: E402
    return lumo_wire_ref_pb2


def addr(pb, a, ip, port, v6=False, tcp=False):
    a.ver = pb.r_addr.V6 if v6 else pb.r_addr.V4
    a.trpt = pb.r_addr.TCP if tcp else pb.r_addr.UDP
    a.ip = ip
    a.port = port


def cand(pb, c, wire_type, ip, port, v6=False, tcp=False):
    c.type = wire_type
    addr(pb, c.addr, ip, port, v6, tcp)


def cases(pb):
    out = {}

    def new(name):
        m = pb.r_mc_msg()
        m.hdr.cid = "call-7"
        m.hdr.src_chan_id = 11
        m.hdr.dst_chan_id = 0
        out[name] = m
        return m.body

    b = new("OPEN_REQ").open_req
    b.svc_param = 3
    b.crt = True
    ua = b.ua
    ua.os_name, ua.os_ver, ua.dev_name, ua.mcc_mnc = "linux", "6.1", "box", "450-05"
    ua.app_ver, ua.engine_ver, ua.app_release_info, ua.manufacturer = "1.2", "9.9", "rel", "acme"

    b = new("OPEN_FRSP").open_rsp
    b.result, b.rel_code, b.rel_phrase = pb.R_NOK, 486, "busy"
    addr(pb, b.bridge_info.addr, "203.0.113.9", 5004, tcp=True)
    b.bridge_info.chan_id = 0x1122334455
    b.releaser = "relay"

    b = new("JOIN_REQ").join_req
    b.type = pb.R_P2P
    b.desc = "galaxy"
    addr(pb, b.mq_addr, "198.51.100.7", 7000)
    addr(pb, b.bridge_info.addr, "2001:db8::5", 6000, v6=True)
    b.bridge_info.chan_id = 77
    b.public_key = bytes([4, 1, 2, 3, 250])
    cand(pb, b.cand_addrs.add(), pb.r_cand.LOCAL, "10.0.0.5", 4000)
    cand(pb, b.cand_addrs.add(), pb.r_cand.PEER, "2001:db8::9", 4002, v6=True, tcp=True)

    b = new("JOIN_FRSP").join_rsp
    b.result, b.rel_code = pb.R_OK, 0
    b.rel_phrase = "fine"
    b.cmmd_spec = 5
    addr(pb, b.bridge_info.addr, "203.0.113.10", 5004)
    b.bridge_info.chan_id = 8
    cand(pb, b.cand_addrs.add(), pb.r_cand.PUBLIC, "192.0.2.1", 3478)
    cand(pb, b.cand_addrs.add(), pb.r_cand.SERVER, "192.0.2.2", 3479)
    b.public_key = bytes([9, 8, 7])

    b = new("CHECK_RPT").check_rpt
    b.cmmd, b.seq, b.pair = 1, 2, 3
    b.loc_send_ts, b.loc_recv_ts, b.rem_send_ts, b.rem_recv_ts = 1 << 40, (1 << 40) + 1, 5, 6
    b.dummy = bytes(5)
    b.dst_entity = pb.R_FALDO

    b = new("P2P_REQ").p2p_req
    cand(pb, b.dst_cand_addr, pb.r_cand.PEER, "192.0.2.44", 9000)
    b.req_id = bytes(range(16))

    b = new("P2P_FRSP").p2p_rsp
    b.result, b.rel_code, b.rel_phrase = pb.R_OK, 200, "ok"
    b.accepted = True
    cand(pb, b.dst_cand_addr, pb.r_cand.LOCAL, "10.1.1.1", 1000)
    cand(pb, b.peer_cand_addr, pb.r_cand.PUBLIC, "2001:db8::7", 2000, v6=True, tcp=True)

    b = new("DATA_REQ").data_req
    b.src_type, b.dst_type, b.dispatch_id, b.data = pb.R_UE, pb.R_FALDO, 9, b"hello"

    b = new("DATA_RPT").data_rpt
    b.src_type, b.dst_type, b.dispatch_id, b.data = pb.R_FALDO, pb.R_UE, 10, bytes([0, 1, 2])

    b = new("STRM_REQ").strm_req
    e = b.strm_req.add()
    e.req_type, e.srcid, e.chan_id = pb.R_DO_START, 100, 1
    e.start_op, e.req_video_encode = pb.R_NEW_STREAM, pb.R_VE_SVC
    for res, codec in ((pb.R_QVGA, pb.R_VP8), (pb.R_UHD, pb.R_AVC)):
        li = e.layer_info.add()
        li.layerid, li.codecid = res, codec
    e = b.strm_req.add()
    e.req_type, e.srcid, e.chan_id = pb.R_DO_STOP, 200, 2
    e.start_op, e.req_video_encode = pb.R_NO_RESOLUTION, pb.R_VE_SIMULCAST
    li = e.layer_info.add()
    li.layerid, li.codecid = pb.R_THUM, pb.R_VP8A
    b.seq = 42

    b = new("CH_CHG_REQ").ch_chg_req
    for srcid, chan, state in ((10, 1, pb.R_MS_OFF), (20, 2, pb.R_MS_ON), (30, 3, pb.R_MS_UNDEFINED)):
        s = b.chan_info.add()
        s.srcid, s.chan_id, s.chan_state = srcid, chan, state
    return out


def main():
    pb = load_schema(sys.argv[1])
    table = cases(pb)
    if sys.argv[2] == "build":
        for name, msg in table.items():
            print(name, msg.SerializeToString().hex())
        return 0
    bad = 0
    seen = set()
    for line in sys.stdin.read().split("\n"):
        if not line.strip():
            continue
        name, hexdata = line.split()
        got = pb.r_mc_msg()
        got.ParseFromString(bytes.fromhex(hexdata))
        seen.add(name)
        if got != table[name]:
            bad += 1
            print("FAIL", name, "got:", str(got).replace("\n", " "), "want:", str(table[name]).replace("\n", " "))
        else:
            print("ok", name)
    missing = set(table) - seen
    if missing:
        bad += 1
        print("FAIL missing", sorted(missing))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
