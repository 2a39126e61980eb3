#!/bin/sh
# lc_conf_docs_wire.sh TOOL PROTOC PROTO_DIR PROTOBUF_C_PROTO_DIR PROTOBUF_PROTO_DIR DIR:
# the conference server's documents (one sample of each, written by TOOL)
# decoded by protoc against the schema, each to exactly the text it must
# give; and requests that protoc encodes from text read back by the
# server's decoders, the ones they refuse among them.
set -eu
tool="$1"
protoc="$2"
inc="-I$3 -I$4 -I$5"
dir="$6"
rm -rf "$dir"
mkdir -p "$dir"
fail() {
  echo "FAIL: $*"
  exit 1
}

"$tool" write "$dir" || fail "the tool cannot write its samples"

# doc SAMPLE MESSAGE FILE: the sample decoded as MESSAGE of FILE must give
# the text on stdin, nothing more (no unknown fields, no stray defaults).
doc() {
  # shellcheck disable=SC2086
  "$protoc" $inc --decode="$2" "$3" < "$dir/$1.bin" > "$dir/$1.txt" || fail "protoc cannot decode $1"
  diff -u - "$dir/$1.txt" || fail "$1 decodes otherwise"
}

doc conference_info_full conference_info conference_info.proto <<'EOF'
state_type: FULL
ver: 3
count {
  whole: 2
}
members {
  uid: "alice"
  comm_type_flags: 3
  connect: true
  fids: 0
  fids: 2
  src_list {
    m_name: "A"
    src_id: 1000
  }
  src_list {
    m_name: "V"
    src_id: 2000
  }
  chan_names: "g1"
  svc_id: "svc1"
}
EOF
# No count when the total is absent; the phrase goes with connect false.
doc conference_info_partial conference_info conference_info.proto <<'EOF'
state_type: PARTIAL
ver: 4
members {
  uid: "bob"
  comm_type_flags: 0
  connect: false
  dis_phrase: "network"
}
EOF
doc confmm_info confmm_info conference_info.proto <<'EOF'
members {
  uid: "alice"
  comm_type_flags: 3
  connect: true
  fids: 0
  fids: 2
  src_list {
    m_name: "A"
    src_id: 1000
  }
  src_list {
    m_name: "V"
    src_id: 2000
  }
  chan_names: "g1"
  svc_id: "svc1"
}
EOF
# Version 0 and UNSUBS (0) are written out; an empty service id is not.
doc channel_info channel_info conference_info.proto <<'EOF'
ver: 0
members {
  uid: "alice"
  svc_id: "svc1"
  member_state: SUBS
  src_list {
    m_name: "A"
    src_id: 1000
  }
}
members {
  uid: "bob"
  member_state: UNSUBS
}
EOF
# A SET without an age carries none; plain data carries no compression.
doc feature_set feature_set feature_share.proto <<'EOF'
fid: 2
seqno: 7
feat_data {
  op: SET
  source: "alice"
  data: "{}"
  source_svc_id: "svc1"
}
EOF

# req MESSAGE FILE TEXT STATUS WANT: TEXT encoded by protoc as MESSAGE of
# FILE, read by the tool, must exit with STATUS and print WANT (a printf
# format).
n=0
req() {
  n=$((n + 1))
  # shellcheck disable=SC2086
  printf '%s\n' "$3" | "$protoc" $inc --encode="$1" "$2" > "$dir/req$n.bin" || fail "protoc cannot encode $1 {$3}"
  status=0
  "$tool" read "$1" "$dir/req$n.bin" > "$dir/req$n.out" 2>&1 || status=$?
  # shellcheck disable=SC2059
  printf "$5" > "$dir/req$n.want"
  [ "$status" -eq "$4" ] || { cat "$dir/req$n.out"; fail "$1 {$3}: exit status $status, not $4"; }
  diff -u "$dir/req$n.want" "$dir/req$n.out" || fail "$1 {$3} reads otherwise"
}

# Ids in the order sent, repeats kept; a query without ids is refused.
req confmm_info_req conference_info.proto 'srcid_list: 1001 srcid_list: 2002 srcid_list: 1001' 0 \
  'srcid 1001\nsrcid 2002\nsrcid 1001\n'
req confmm_info_req conference_info.proto '' 1 'refused: member-info-req without source ids\n'

req feature_set feature_share.proto \
  'fid: 5 seqno: 9 ver: 3 feat_data { op: SET source: "mallory" elapse: 1500 data: "on" comp_type: ZLIB source_svc_id: "x" }' \
  0 'fid 5\nseqno 9\nver 3\nop SET\nsource mallory\nsource_svc_id x\nelapse 1500\ndata on\nzlib 1\n'
req feature_set feature_share.proto 'fid: 31 seqno: 0 feat_data { op: UNSET source: "bob" }' 0 \
  'fid 31\nseqno 0\nop UNSET\nsource bob\nsource_svc_id \ndata \nzlib 0\n'
req feature_set feature_share.proto 'fid: 32 seqno: 1 feat_data { op: SET source: "a" }' 1 \
  'refused: feature set without a valid fid\n'
req feature_set feature_share.proto 'fid: 2 feat_data { op: SET source: "a" }' 1 'refused: feature set without seqno\n'
req feature_set feature_share.proto 'fid: 2 seqno: 1 feat_data { op: SET } feat_data { op: UNSET }' 1 \
  'refused: feature set without exactly one entry\n'
req feature_set feature_share.proto 'fid: 2 seqno: 1 feat_data { source: "a" }' 1 \
  'refused: feature entry without a valid op\n'

req feature_query feature_share.proto 'fid: 2 tdlt: true' 0 'fid 2\nwith_age 1\n'
req feature_query feature_share.proto 'fid: 0' 0 'fid 0\nwith_age 0\n'
req feature_query feature_share.proto 'tdlt: true' 1 'refused: feature query without a valid fid\n'
echo ok
