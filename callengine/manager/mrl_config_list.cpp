#include "callengine/manager/mrl_config_list.h"

#include <iterator>

#include "runtime/osm_log.h"

constexpr char kTag[] = "mCONFIG";

namespace {

constexpr int32_t kMin = MRL_CONFIG_FLAG_MIN;
constexpr int32_t kMax = MRL_CONFIG_FLAG_MAX;
constexpr int32_t kDef = MRL_CONFIG_FLAG_DEFAULT;

// One common key: its one name pair, bounds and default.
struct common_row {
  int32_t index;
  const char* label;      // "LONG_NAME:TYPE"
  const char* long_name;
  const char* file;       // null: the configuration file cannot set the key
  const char* alias;      // null: the server configuration cannot set the key
  int32_t type;
  int32_t flags;          // kMin, kMax, kDef
  int32_t min;
  int32_t max;
  int32_t dflt;
};

#define C(NAME, FILE, ALIAS, TYPE, FLAGS, MIN, MAX, DFLT) \
  {MRL_CFG_##NAME, #NAME ":" #TYPE, #NAME, FILE, ALIAS, MRL_CONFIG_TYPE_##TYPE, FLAGS, MIN, MAX, DFLT}

// Columns: long name, file name, short alias, type, flags, minimum, maximum, default.
constexpr common_row kCommonRows[] = {
    C(ELOG_FILE_ENABLE, "elog-file-enable", nullptr, BOOL, 0, 0, 0, 0),
    C(ELOG_FILE_PATH, "elog-file-path", nullptr, STR, 0, 0, 0, 0),
    C(ELOG_STD_ENABLE, "elog-std-enable", nullptr, BOOL, 0, 0, 0, 0),
    C(ELOG_LEVEL, "elog-level", nullptr, INT, kDef, 0, 0, 4),
    C(ELOG_FILE_MOD_PASS, "elog-file-mod-pass", nullptr, STR, 0, 0, 0, 0),
    C(ELOG_STD_MOD_PASS, "elog-std-mod-pass", nullptr, STR, 0, 0, 0, 0),
    C(ELOG_FILE_QUEUE_PASS, "elog-file-queue-pass", nullptr, STR, 0, 0, 0, 0),
    C(ELOG_STD_QUEUE_PASS, "elog-std-queue-pass", nullptr, STR, 0, 0, 0, 0),
    C(ELOG_FILE_MOD_BLOCK, "elog-file-mod-block", nullptr, STR, 0, 0, 0, 0),
    C(ELOG_STD_MOD_BLOCK, "elog-std-mod-block", nullptr, STR, 0, 0, 0, 0),
    C(ELOG_FILE_QUEUE_BLOCK, "elog-file-queue-block", nullptr, STR, 0, 0, 0, 0),
    C(ELOG_STD_QUEUE_BLOCK, "elog-std-queue-block", nullptr, STR, 0, 0, 0, 0),
    C(UNF_ID, "user-id", nullptr, STR, 0, 0, 0, 0),
    C(UNF_CTOKEN, "user-ctoken", nullptr, STR, 0, 0, 0, 0),
    C(UNF_ZONE, "user-zone", nullptr, STR, 0, 0, 0, 0),
    C(UNF_SVC_ID, "user-svc-id", nullptr, STR, 0, 0, 0, 0),
    C(UNF_PROXY_ADDR, "user-proxy-addr", nullptr, STR, 0, 0, 0, 0),
    C(UNF_PROXY_ADDR6, "user-proxy-addr6", nullptr, STR, 0, 0, 0, 0),
    C(CONF_ROOM_SVR_ZONE, "conf-room-svr-zone", nullptr, STR, 0, 0, 0, 0),
    C(CONF_ROOM_SVR_HOSTNAME, "conf-room-svr-hn", nullptr, STR, 0, 0, 0, 0),
    C(CONF_ROOM_SVR_PORT, "conf-room-svr-port", nullptr, INT, 0, 0, 0, 0),
    C(CONF_MDS_HOSTNAME, "conf-mds-hn", nullptr, STR, 0, 0, 0, 0),
    C(CONF_MAX_CHAN_COUNT, "conf-max-chan-cnt", "cmxch", INT, kDef, 0, 0, 30),
    C(CONN_IPV6_POLICY, "conn-ipv6-policy", "cv6b", INT, kMin | kMax | kDef, 0, 4, 0),
    C(CONN_KEEPALIVE_INTV_MS, "conn-ka-intv-ms", "kai", INT, kMin | kDef, 1000, 0, 10000),
    C(CONN_KEEPALIVE_TIMEOUT_MS, "conn-ka-to-ms", "kato", INT, kMax | kDef, 0, 20000, 10000),
    C(CONN_KEEPALIVE_TIMEOUT_CNT, "conn-ka-to-cnt", "katoc", INT, kDef, 0, 0, 6),
    C(CONN_TCP_DELAY_MS, "conn-tcp-ms", "ctm", INT, 0, 0, 0, 0),
    C(CONN_UDP_DELAY_MS, "conn-udp-ms", "cum", INT, kDef, 0, 0, 0),
    C(CONN_BACKUP_SVR_TRY_WAIT_MS, "conn-bkup-ms", "ict", INT, 0, 0, 0, 0),
    C(CONN_SVR_PUB_KEY, "conn-svr-pub-key", "mpkey", STR, 0, 0, 0, 0),
    C(CONN_DISABLE_MEDIA_E2EE, "conn-off-e2ee", "c2se", BOOL, 0, 0, 0, 0),
    C(CONN_REL_AFTER_ACC_FAIL_SEC, "conn-rel-after-acc-sec", "raas", INT, kDef, 0, 0, 120),
    C(ENV_LOCAL_NETWORK_TYPE, "net-type-local", nullptr, INT, 0, 0, 0, 0),
    C(ENV_TRACE_FROM_SVR, "env-trc", "crt", BOOL, 0, 0, 0, 0),
    C(ENV_NO_ANSWER_SEC, "env-no-answer", "noansw", INT, kDef, 0, 0, 60),
    C(MPD_ESTM_MAX_DUR_SEC, "mpd-estm-max-dur-sec", "medur", INT, kDef, 0, 0, 30),
    C(MPD_ESTM_IDLE_SEC, "mpd-estm-idle-sec", "meidl", INT, kDef, 0, 0, 10),
    C(MPD_ESTM_ITER_CNT, "mpd-estm-iter-cnt", "meitr", INT, kDef, 0, 0, 1),
    C(MPD_ESTM_TYPE, "mpd-estm-type", "metyp", STR, 0, 0, 0, 0),
    C(MPD_PATH_REQ_MCP_SEC, "mpd-path-req-mcp-sec", "mpmcp", INT, kDef, 0, 0, 15),
    C(MPD_PATH_SELECT_OFF, "mpd-path-sel-off", "mpsof", BOOL, 0, 0, 0, 0),
    C(MPD_PATH_P2P_OFF, "mpd-path-p2p-off", "mppof", BOOL, 0, 0, 0, 0),
    C(MED_PROBE_PATH, "med-probe-path", nullptr, STR, 0, 0, 0, 0),
    C(RCT_CCFS_TXER, "rct-ccfs-txer", "rctxr", BOOL, kDef, 0, 0, 1),
    C(RCT_CCFS_TXER_OP_MODE, "rct-ccfs-txer-op-mode", nullptr, INT, 0, 0, 0, 0),
    C(RCT_CCFS_RXER, "rct-ccfs-rxer", "rcrxr", BOOL, kDef, 0, 0, 1),
    C(RCT_CCFS_VER, "rct-ccfs-ver", "rcver", INT, kDef, 0, 0, 3),
    C(RCT_START_APPLY_LOSSRT_SEC, "rct-start-lossrt-sec", "rctsl", INT, kDef, 0, 0, 10),
    C(RCT_RTT_PERIOD_SEC, "rct-ccfs-rtt-period-sec", "rcrtt", INT, kDef, 0, 0, 5),
    C(ATX_ML_INPUT, "atx-ml-input", nullptr, BOOL, 0, 0, 0, 0),
    C(ATX_ML_PRE_VQE, "atx-ml-pre-vqe", nullptr, BOOL, 0, 0, 0, 0),
    C(ATX_ML_PRE_MIXER, "atx-ml-pre-mixer", nullptr, BOOL, 0, 0, 0, 0),
    C(ATX_ML_PRE_CODEC, "atx-ml-pre-codec", nullptr, BOOL, 0, 0, 0, 0),
    C(ATX_ML_PST_CODEC, "atx-ml-pst-codec", nullptr, BOOL, 0, 0, 0, 0),
    C(ATX_ML_PST_PACK, "atx-ml-pst-pack", nullptr, BOOL, 0, 0, 0, 0),
    C(ATX_ML_PST_RTP, "atx-ml-pst-rtp", nullptr, BOOL, 0, 0, 0, 0),
    C(ATX_ML_OUTPUT, "atx-ml-output", nullptr, BOOL, 0, 0, 0, 0),
    C(ATX_ML_ADDR_RAW, "atx-ml-addr-raw", nullptr, STR, 0, 0, 0, 0),
    C(ATX_ML_ADDR_WAV, "atx-ml-addr-wav", nullptr, STR, 0, 0, 0, 0),
    C(ATX_ML_ADDR_CIR, "atx-ml-addr-cir", nullptr, STR, 0, 0, 0, 0),
    C(ATX_RPC_INPUT, "atx-rpc-input", nullptr, STR, 0, 0, 0, 0),
    C(ATX_RPC_PRE_VQE, "atx-rpc-pre-vqe", nullptr, STR, 0, 0, 0, 0),
    C(ATX_RPC_PRE_MIXER, "atx-rpc-pre-mixer", nullptr, STR, 0, 0, 0, 0),
    C(ATX_RPC_PRE_CODEC, "atx-rpc-pre-codec", nullptr, STR, 0, 0, 0, 0),
    C(ATX_RPC_PST_CODEC, "atx-rpc-pst-codec", nullptr, STR, 0, 0, 0, 0),
    C(ATX_RPC_PST_PACK, "atx-rpc-pst-pack", nullptr, STR, 0, 0, 0, 0),
    C(ATX_RPC_OUTPUT, "atx-rpc-output", nullptr, STR, 0, 0, 0, 0),
    C(ATX_NO_SRC_PUT_SEC, "atx-no-src-put-sec", "atns", INT, 0, 0, 0, 0),
    C(CALL_ATX_FEC_LOSSKR_TOON, "atx-fec-losskr-on", "axlhi", INT, 0, 0, 0, 0),
    C(CALL_ATX_FEC_LOSSKR_TOOFF, "atx-fec-losskr-off", "axllo", INT, 0, 0, 0, 0),
    C(ATX_FEC_ENABLE, "atx-fec-enable", "atfec", BOOL, kDef, 0, 0, 1),
    C(ATX_VQE_AEC_INT, "atx-aec-int", "taec", STR, 0, 0, 0, 0),
    C(ATX_VQE_AEC_SWT, "atx-aec-swt", "taecs", STR, 0, 0, 0, 0),
    C(ATX_VQE_AEC_TYPE, "atx-aec-type", "taect", INT, kMin | kMax | kDef, 0, 1, 1),
    C(ATX_VQE_NS_INT, "atx-ns-int", "tns", STR, 0, 0, 0, 0),
    C(ATX_VQE_NS_SWT, "atx-ns-swt", "tnss", STR, 0, 0, 0, 0),
    C(ATX_VQE_GS_INT, "atx-gs-int", "tgs", STR, 0, 0, 0, 0),
    C(ATX_VQE_WIN_LMLNS_ENABLE, "atx-win-lmlns-enable", "twlmlnse", BOOL, 0, 0, 0, 0),
    C(ATX_VQE_MAC_LMLNS_ENABLE, "atx-mac-lmlns-enable", "tmlmlnse", BOOL, 0, 0, 0, 0),
    C(ATX_VQE_GS_SWT, "atx-gs-swt", "tgss", STR, 0, 0, 0, 0),
    C(ATX_VQE_AGC_TAR, "atx-agc-tar", "tagct", STR, 0, 0, 0, 0),
    C(ATX_VQE_AGC_GAIN, "atx-agc-gain", "tagcc", STR, 0, 0, 0, 0),
    C(ATX_VQE_AGC_ADAPTIVE_TAR, "atx-agc-atar", "tagcat", STR, 0, 0, 0, 0),
    C(ATX_VQE_AGC_ADAPTIVE_GAIN, "atx-agc-again", "tagcac", STR, 0, 0, 0, 0),
    C(ATX_VQE_AGC_SWT, "atx-agc-swt", "tagcs", STR, 0, 0, 0, 0),
    C(ATX_VQE_VAD_INT, "atx-vad-int", "tvad", STR, 0, 0, 0, 0),
    C(ATX_VQE_VAD_SWT, "atx-vad-swt", "tvads", STR, 0, 0, 0, 0),
    C(ATX_VQE_CNG_INT, "atx-cng-int", "tcng", STR, 0, 0, 0, 0),
    C(ATX_VQE_CNG_SWT, "atx-cng-swt", "tcngs", STR, 0, 0, 0, 0),
    C(ATX_TASKQ_THREAD, "atx-taskq-thread", "attqt", BOOL, 0, 0, 0, 0),
    C(ATX_TASKQ_PRIO, "atx-taskq-prio", "attqp", INT, kMin | kMax, 0, 2, 0),
    C(ATX_MAX_BANDWIDTH, "atx-max-bandwidth", "atbw", INT, kMin | kMax, 1, 1, 0),
    C(ATX_OC_ENABLE, "atx-oc-enable", "atoc", BOOL, kDef, 0, 0, 1),
    C(ATX_OC_DROP_THRE_TOON, "atx-oc-drop-thre-on", "atocdtn", INT, kDef, 0, 0, 0),
    C(ATX_OC_DROP_THRE_TOOFF, "atx-oc-drop-thre-off", "atocdtf", INT, kDef, 0, 0, 0),
    C(ARX_ML_INPUT, "arx-ml-input", nullptr, BOOL, 0, 0, 0, 0),
    C(ARX_ML_PRE_DEPACK, "arx-ml-pre-depack", nullptr, BOOL, 0, 0, 0, 0),
    C(ARX_ML_PRE_CODEC, "arx-ml-pre-codec", nullptr, BOOL, 0, 0, 0, 0),
    C(ARX_ML_PRE_RTP, "arx-ml-pre-rtp", nullptr, BOOL, 0, 0, 0, 0),
    C(ARXM_ML_PRE_RTP, "arxm-ml-pre-rtp", nullptr, BOOL, 0, 0, 0, 0),
    C(ARX_ML_PST_CODEC, "arx-ml-pst-codec", nullptr, BOOL, 0, 0, 0, 0),
    C(ARX_ML_PST_VQE, "arx-ml-pst-vqe", nullptr, BOOL, 0, 0, 0, 0),
    C(ARX_ML_PST_MIXER, "arx-ml-pst-mixer", nullptr, BOOL, 0, 0, 0, 0),
    C(ARX_ML_PST_RESMPL, "arx-ml-pst-resmpl", nullptr, BOOL, 0, 0, 0, 0),
    C(ARX_ML_OUTPUT, "arx-ml-output", nullptr, BOOL, 0, 0, 0, 0),
    C(ARX_ML_ADDR_RAW, "arx-ml-addr-raw", nullptr, STR, 0, 0, 0, 0),
    C(ARX_ML_ADDR_WAV, "arx-ml-addr-wav", nullptr, STR, 0, 0, 0, 0),
    C(ARX_ML_ADDR_CIR, "arx-ml-addr-cir", nullptr, STR, 0, 0, 0, 0),
    C(ARX_RPC_INPUT, "arx-rpc-input", nullptr, STR, 0, 0, 0, 0),
    C(ARX_RPC_PRE_DEPACK, "arx-rpc-pre-depack", nullptr, STR, 0, 0, 0, 0),
    C(ARX_RPC_PRE_CODEC, "arx-rpc-pre-codec", nullptr, STR, 0, 0, 0, 0),
    C(ARX_RPC_PRE_RTP, "arx-rpc-pre-rtp", nullptr, STR, 0, 0, 0, 0),
    C(ARX_RPC_PST_CODEC, "arx-rpc-pst-codec", nullptr, STR, 0, 0, 0, 0),
    C(ARX_RPC_PST_VQE, "arx-rpc-pst-vqe", nullptr, STR, 0, 0, 0, 0),
    C(ARX_RPC_PST_MIXER, "arx-rpc-pst-mixer", nullptr, STR, 0, 0, 0, 0),
    C(ARX_RPC_PST_RESMPL, "arx-rpc-pst-resmpl", nullptr, STR, 0, 0, 0, 0),
    C(ARX_RPC_OUTPUT, "arx-rpc-output", nullptr, STR, 0, 0, 0, 0),
    C(ARX_RT_XOD_COVER_MUL_1000, "arx-rt-xod-cover-mul-1000", nullptr, INT, 0, 0, 0, 0),
    C(ARX_MIN_DSCD_INTV_MS, "arx-min-dscd-intv", "arndi", INT, 0, 0, 0, 0),
    C(ARX_FSB_HEAVY_DSCD_MS, "arx-fsb-heavy-dscd", "arfhd", INT, 0, 0, 0, 0),
    C(ARX_NML_DIST_DSCD_MS, "arx-nml-dist-dscd", "arndd", INT, 0, 0, 0, 0),
    C(ARX_AGR_DIST_DSCD_MS, "arx-agr-dist-dscd", "aradd", INT, 0, 0, 0, 0),
    C(ARX_FSB_STAY_THRE_MS, "arx-fsb-stay-thre", "arfst", INT, 0, 0, 0, 0),
    C(ARX_OC_ENABLE, "arx-oc-enable", "aroc", BOOL, kDef, 0, 0, 1),
    C(ARX_OC_DROP_THRE_TOON, "arx-oc-drop-thre_on", "arocdtn", INT, kDef, 0, 0, 500),
    C(ARX_OC_DROP_THRE_TOOFF, "arx-oc-drop-thre_off", "arocdtf", INT, kDef, 0, 0, 300),
    C(ARXM_MAX_DSCD_CNT_AT_ONCE, "arxm-max-dscd-cnt", "armmd", INT, 0, 0, 0, 0),
    C(ARXM_FSB_DSCD_MS, "arxm-fsb-dscd-ms", "armfd", INT, 0, 0, 0, 0),
    C(ARXM_RT_XOD_COVER_MUL_1000, "arxm-rt-xod-cover-mul-1000", "armxcm", INT, 0, 0, 0, 0),
    C(ARX_NO_SRC_PUT_SEC, "arx-no-src-put-sec", "arns", INT, 0, 0, 0, 0),
    C(ARX_TASKQ_THREAD, "arx-taskq-thread", "artqt", BOOL, 0, 0, 0, 0),
    C(ARX_TASKQ_PRIO, "arx-taskq-prio", "artqp", INT, kMin | kMax, 0, 2, 0),
    C(ARX_FEC_ENABLE, "arx-fec-enable", "arfec", BOOL, kDef, 0, 0, 1),
    C(ARX_VQE_NS_INT, "arx-ns-int", "rns", STR, 0, 0, 0, 0),
    C(ARX_VQE_NS_SWT, "arx-ns-swt", "rnss", STR, 0, 0, 0, 0),
    C(ARX_VQE_GS_INT, "arx-gs-int", "rgs", STR, 0, 0, 0, 0),
    C(ARX_VQE_GS_SWT, "arx-gs-swt", "rgss", STR, 0, 0, 0, 0),
    C(ARX_VQE_AGC_TAR, "arx-agc-tar", "ragct", STR, 0, 0, 0, 0),
    C(ARX_VQE_AGC_GAIN, "arx-agc-gain", "ragcc", STR, 0, 0, 0, 0),
    C(ARX_VQE_AGC_SWT, "arx-agc-swt", "ragcs", STR, 0, 0, 0, 0),
    C(ARX_VQE_VAD_INT, "arx-vad-int", "rvad", STR, 0, 0, 0, 0),
    C(ARX_VQE_VAD_SWT, "arx-vad-swt", "rvads", STR, 0, 0, 0, 0),
    C(ARX_VQE_CNG_INT, "arx-cng-int", "rcng", STR, 0, 0, 0, 0),
    C(ARX_VQE_CNG_SWT, "arx-cng-swt", "rcngs", STR, 0, 0, 0, 0),
    C(ARX_MAX_BANDWIDTH, "arx-max-bandwidth", "arbw", INT, kMin | kMax, 1, 3, 0),
    C(ARX_STOP_FADEOUT_MS, "arx-stop-fo-ms", "arsfo", INT, kMin | kMax, 0, 10000, 0),
    C(ARX_DBG_LOG_TALKERS_INTV_MS, "arx-dbg-log-talkers-intv-ms", nullptr, INT, 0, 0, 0, 0),
    C(CNF_ARX_USE_XRTP, "cnf-arx-use-xrtp", "carxrtp", BOOL, kDef, 0, 0, 0),
    C(AUD_ENC_COMPLEXITY, "aud-enc-cplx", "aecplx", INT, kMin | kMax, 0, 10, 0),
    C(AUD_MRTT_PERIOD_SEC, "aud-mrtt-period-sec", "amps", INT, kDef, 0, 0, 5),
    C(VID_MRTT_PERIOD_SEC, "vid-mrtt-period-sec", "vmps", INT, kDef, 0, 0, 5),
    C(VID_HIGH_MODE, "vid-high-mode", "vhm", BOOL, kDef, 0, 0, 0),
    C(VID_HW_CODEC_DISABLE, "vid-hw-off", "vhoff", BOOL, kDef, 0, 0, 0),
    C(VID_VP8_VER, "vid-vp8-ver", "vp8ver", INT, kMin | kMax | kDef, 1, 1, 1),
    C(VID_AVC_VER, "vid-avc-ver", "avcver", INT, kMin | kMax | kDef, 1, 1, 1),
    C(VTX_AVC_CODEC_ENABLE, "vtx-avc-codec-enable", "vtavc", BOOL, kDef, 0, 0, 0),
    C(VRX_AVC_CODEC_ENABLE, "vrx-avc-codec-enable", "vravc", BOOL, kDef, 0, 0, 0),
    C(VTX_ML_INPUT, "vtx-ml-input", nullptr, BOOL, 0, 0, 0, 0),
    C(VTX_ML_PRE_CODEC, "vtx-ml-pre-codec", nullptr, BOOL, 0, 0, 0, 0),
    C(VTX_ML_PST_CODEC, "vtx-ml-pst-codec", nullptr, BOOL, 0, 0, 0, 0),
    C(VTX_ML_PST_RTP, "vtx-ml-pst-rtp", nullptr, BOOL, 0, 0, 0, 0),
    C(VTX_ML_OUTPUT, "vtx-ml-output", nullptr, BOOL, 0, 0, 0, 0),
    C(VTX_ML_ADDR_RAW, "vtx-ml-addr-raw", nullptr, STR, 0, 0, 0, 0),
    C(VTX_ML_ADDR_CIR, "vtx-ml-addr-cir", nullptr, STR, 0, 0, 0, 0),
    C(VTX_RPC_INPUT, "vtx-rpc-input", nullptr, STR, 0, 0, 0, 0),
    C(VTX_RPC_PRE_CODEC, "vtx-rpc-pre-codec", nullptr, STR, 0, 0, 0, 0),
    C(VTX_RPC_PST_CODEC, "vtx-rpc-pst-codec", nullptr, STR, 0, 0, 0, 0),
    C(VTX_RPC_OUTPUT, "vtx-rpc-output", nullptr, STR, 0, 0, 0, 0),
    C(VTX_CAP_FPS, "vtx-cap-fps", "vtfps", INT, kMin | kMax, 5, 100, 0),
    C(VTX_CAP_RESID, "vtx-cap-resid", "vtrsid", INT, 0, 0, 0, 0),
    C(VTX_NO_SRC_PUT_SEC, "vtx-no-src-put-sec", "vtns", INT, 0, 0, 0, 0),
    C(VTX_MIN_FPS, "vtx-min-fps", "vtmnfps", INT, kDef, 0, 0, 5),
    C(VTX_HARD_NET_FPS, "vtx-hard-net-fps", "vtlbfps", INT, kDef, 0, 0, 1),
    C(VTX_HARD_NET_TAR_KBPS, "vtx-hard-net-tar-kbps", "vtlbrt", INT, kDef, 0, 0, 30),
    C(VTX_AFPS_MAX_DROP, "vtx-afps-max-drop", "vtamxd", INT, kDef, 0, 0, 3),
    C(VTX_AFPS_MON_SEC, "vtx-afps-mon-sec", "vtamon", INT, kDef, 0, 0, 5),
    C(VTX_AFPS_STABLE_SEC, "vtx-afps-stable-sec", "vtastb", INT, kDef, 0, 0, 10),
    C(VTX_AFPS_MEASURE_START_CNT, "vtx-afps-measure", "vtamsr", INT, kDef, 0, 0, 1),
    C(VTX_COMPLEXITY, "vtx-cplx", "vtcplx", INT, kMin | kMax, 0, 9, 0),
    C(VTX_TL_ENABLE, "vtx-tl-enable", "vttle", BOOL, 0, 0, 0, 0),
    C(VTX_ARES_DISABLE, "vtx-ares-disable", nullptr, BOOL, 0, 0, 0, 0),
    C(VTX_QA_TOOLS, "vtx-qa-tools", nullptr, INT, 0, 0, 0, 0),
    C(VTX_FEC_SB_HI, "vtx-fec-sb-hi", "vxshi", INT, 0, 0, 0, 0),
    C(VTX_FEC_SB_LO, "vtx-fec-sb-lo", "vxslo", INT, 0, 0, 0, 0),
    C(VTX_FEC_SB_SZ, "vtx-fec-sb-sz", "vxssz", STR, 0, 0, 0, 0),
    C(VTX_FEC_ENABLE, "vtx-fec-enable", "vtxe", BOOL, kDef, 0, 0, 1),
    C(VTX_RETRANS_BY_FEC, "vtx-retrans-by-fec", "vtxrt", BOOL, kDef, 0, 0, 0),
    C(VTX_OC_ENABLE, "vtx-oc-enable", "vtoc", BOOL, kDef, 0, 0, 1),
    C(VTX_OC_DROP_THRE_TOON, "vtx-oc-drop-thre-on", "vtocdtn", INT, kDef, 0, 0, 0),
    C(VTX_OC_DROP_THRE_TOOFF, "vtx-oc-drop-thre-off", "vtocdtf", INT, kDef, 0, 0, 0),
    C(VRX_ML_INPUT, "vrx-ml-input", nullptr, BOOL, 0, 0, 0, 0),
    C(VRX_ML_PRE_CODEC, "vrx-ml-pre-codec", nullptr, BOOL, 0, 0, 0, 0),
    C(VRX_ML_PRE_RTP, "vrx-ml-pre-rtp", nullptr, BOOL, 0, 0, 0, 0),
    C(VRX_ML_PST_CODEC, "vrx-ml-pst-codec", nullptr, BOOL, 0, 0, 0, 0),
    C(VRX_ML_OUTPUT, "vrx-ml-output", nullptr, BOOL, 0, 0, 0, 0),
    C(VRX_ML_ADDR_RAW, "vrx-ml-addr-raw", nullptr, STR, 0, 0, 0, 0),
    C(VRX_ML_ADDR_CIR, "vrx-ml-addr-cir", nullptr, STR, 0, 0, 0, 0),
    C(VRX_RPC_INPUT, "vrx-rpc-input", nullptr, STR, 0, 0, 0, 0),
    C(VRX_RPC_PRE_CODEC, "vrx-rpc-pre-codec", nullptr, STR, 0, 0, 0, 0),
    C(VRX_RPC_PST_CODEC, "vrx-rpc-pst-codec", nullptr, STR, 0, 0, 0, 0),
    C(VRX_RPC_OUTPUT, "vrx-rpc-output", nullptr, STR, 0, 0, 0, 0),
    C(VRX_CAP_FPS, "vrx-cap-fps", "vrfps", INT, kMin | kMax, 5, 100, 0),
    C(VRX_CAP_RESID, "vrx-cap-resid", "vrrsid", INT, 0, 0, 0, 0),
    C(VRX_NO_SRC_PUT_SEC, "vrx-no-src-put-sec", "vrns", INT, 0, 0, 0, 0),
    C(VRX_COMPLEXITY, "vrx-cplx", "vrcplx", INT, kMin | kMax, 0, 9, 0),
    C(VRX_FEC_ENABLE, "vrx-fec-enable", "vrxe", BOOL, kDef, 0, 0, 1),
    C(VRX_SRTP_WND_SIZE, "vrx-swnd-size", "vrxws", INT, kMin | kMax | kDef, 64, 32767, 2048),
    C(VRX_OC_ENABLE, "vrx-oc-enable", "vroc", BOOL, kDef, 0, 0, 1),
    C(VRX_OC_DROP_THRE_TOON, "vrx-oc-drop-thre-on", "vrocdtn", INT, kDef, 0, 0, 3000),
    C(VRX_OC_DROP_THRE_TOOFF, "vrx-oc-drop-thre-off", "vrocdtf", INT, kDef, 0, 0, 1000),
    C(PTX_LONG_QUEUE_MS, "ptx-long-queue-ms", "ptlq", INT, kDef, 0, 0, 1000),
    C(PTX_CAP_FPS, "ptx-cap-fps", "ptfps", INT, kMin | kMax, 1, 20, 0),
    C(PTX_CAP_RESID, "ptx-cap-resid", "ptrsid", INT, 0, 0, 0, 0),
    C(PTX_MIN_FPS, "ptx-min-fps", "ptmnfps", INT, kDef, 0, 0, 1),
    C(PTX_AFPS_MAX_DROP, "ptx-afps-max-drop", "ptamxd", INT, kDef, 0, 0, 3),
    C(PTX_AFPS_MON_SEC, "ptx-afps-mon-sec", "ptamon", INT, kDef, 0, 0, 5),
    C(PTX_AFPS_STABLE_SEC, "ptx-afps-stable-sec", "ptastb", INT, kDef, 0, 0, 10),
    C(PTX_AFPS_MEASURE_START_CNT, "ptx-afps-measure", "ptamsr", INT, kDef, 0, 0, 1),
    C(PTX_QA_TOOLS, "ptx-qa-tools", nullptr, INT, 0, 0, 0, 0),
    C(PTX_ML_INPUT, "ptx-ml-input", nullptr, BOOL, 0, 0, 0, 0),
    C(PTX_ML_PRE_CODEC, "ptx-ml-pre-codec", nullptr, BOOL, 0, 0, 0, 0),
    C(PTX_ML_PST_CODEC, "ptx-ml-pst-codec", nullptr, BOOL, 0, 0, 0, 0),
    C(PTX_ML_PST_RTP, "ptx-ml-pst-rtp", nullptr, BOOL, 0, 0, 0, 0),
    C(PTX_ML_OUTPUT, "ptx-ml-output", nullptr, BOOL, 0, 0, 0, 0),
    C(PTX_ML_ADDR_RAW, "ptx-ml-addr-raw", nullptr, STR, 0, 0, 0, 0),
    C(PTX_ML_ADDR_CIR, "ptx-ml-addr-cir", nullptr, STR, 0, 0, 0, 0),
    C(PTX_RPC_INPUT, "ptx-rpc-input", nullptr, STR, 0, 0, 0, 0),
    C(PTX_RPC_PRE_CODEC, "ptx-rpc-pre-codec", nullptr, STR, 0, 0, 0, 0),
    C(PTX_RPC_PST_CODEC, "ptx-rpc-pst-codec", nullptr, STR, 0, 0, 0, 0),
    C(PTX_RPC_OUTPUT, "ptx-rpc-output", nullptr, STR, 0, 0, 0, 0),
    C(PTX_OC_ENABLE, "ptx-oc-enable", "ptoc", BOOL, kDef, 0, 0, 1),
    C(PTX_OC_DROP_THRE_TOON, "ptx-oc-drop-thre-on", "ptocdtn", INT, kDef, 0, 0, 0),
    C(PTX_OC_DROP_THRE_TOOFF, "ptx-oc-drop-thre-off", "ptocdtf", INT, kDef, 0, 0, 0),
    C(PTX_KFRAME_INTV_MS, "ptx-kframe-intv-ms", "ptkintv", INT, kMin | kMax | kDef, 0, 10000, 1000),
    C(PRX_ML_INPUT, "prx-ml-input", nullptr, BOOL, 0, 0, 0, 0),
    C(PRX_ML_PRE_CODEC, "prx-ml-pre-codec", nullptr, BOOL, 0, 0, 0, 0),
    C(PRX_ML_PRE_RTP, "prx-ml-pre-rtp", nullptr, BOOL, 0, 0, 0, 0),
    C(PRX_ML_PST_CODEC, "prx-ml-pst-codec", nullptr, BOOL, 0, 0, 0, 0),
    C(PRX_ML_OUTPUT, "prx-ml-output", nullptr, BOOL, 0, 0, 0, 0),
    C(PRX_ML_ADDR_RAW, "prx-ml-addr-raw", nullptr, STR, 0, 0, 0, 0),
    C(PRX_ML_ADDR_CIR, "prx-ml-addr-cir", nullptr, STR, 0, 0, 0, 0),
    C(PRX_RPC_INPUT, "prx-rpc-input", nullptr, STR, 0, 0, 0, 0),
    C(PRX_RPC_PRE_CODEC, "prx-rpc-pre-codec", nullptr, STR, 0, 0, 0, 0),
    C(PRX_RPC_PST_CODEC, "prx-rpc-pst-codec", nullptr, STR, 0, 0, 0, 0),
    C(PRX_RPC_OUTPUT, "prx-rpc-output", nullptr, STR, 0, 0, 0, 0),
    C(PRX_OC_ENABLE, "prx-oc-enable", "proc", BOOL, kDef, 0, 0, 1),
    C(PRX_OC_DROP_THRE_TOON, "prx-oc-drop-thre-on", "procdtn", INT, kDef, 0, 0, 4000),
    C(PRX_OC_DROP_THRE_TOOFF, "prx-oc-drop-thre-off", "procdtf", INT, kDef, 0, 0, 2000),
    C(CNF_ATX_FEC_LOSSKR_TOON, "cnf-atx-fec-losskr-on", "caxlhi", INT, kDef, 0, 0, 20),
    C(CNF_ATX_FEC_LOSSKR_TOOFF, "cnf-atx-fec-losskr-off", "caxllo", INT, kDef, 0, 0, 5),
    C(CNF_VTX_MLV_RCTRL_ENABLE, "cnf-vtx-mlv-rctrl-enable", "cvxmr", BOOL, 0, 0, 0, 0),
    C(DAT_PKT_LOG_ENABLE, "dat-log-enable", nullptr, BOOL, 0, 0, 0, 0),
    C(DAT_RX_SRTP_WND_SIZE, "dat-rx-swnd-size", "drxws", INT, kMin | kMax | kDef, 64, 32767, 2048),
    C(DBG_MON_INTV_MS, "dbg-mon-intv-ms", nullptr, INT, kMin, 100, 0, 0),
    C(USER_CONFIG, "user-config", "usrcf", STR, 0, 0, 0, 0),
    C(SVR_PASS_PARAM, "svr-pass-param", "ccp", STR, 0, 0, 0, 0),
    C(HLD_LOC_AUD_SRCID, "aloc-srcid", nullptr, INT, 0, 0, 0, 0),
    C(HLD_LOC_VID_SRCID, "vloc-srcid", nullptr, INT, 0, 0, 0, 0),
    C(HLD_LOC_DAT_SRCID, "dloc-srcid", nullptr, INT, 0, 0, 0, 0),
    C(END_CONFIGURATION, "end-configuration", nullptr, INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_1, nullptr, "andtx", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_2, nullptr, "acplx", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_3, nullptr, "vtsm", STR, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_4, nullptr, "amx", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_5, nullptr, "vreuo", BOOL, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_6, nullptr, "vxlhi", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_7, nullptr, "vxllo", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_8, nullptr, "cvxlhi", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_9, nullptr, "cvxllo", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_10, nullptr, "tnt", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_11, nullptr, "twmlnse", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_12, nullptr, "tmmlnse", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_13, nullptr, "armitfsb", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_14, nullptr, "armfmn", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_15, nullptr, "armfmx", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_16, nullptr, "armfgd", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_17, nullptr, "arfcd", INT, 0, 0, 0, 0),
    C(DEPRECATED_CONFIG_18, nullptr, "pp6", INT, 0, 0, 0, 0),
};

#undef C

// The eight defaults of a per-network key in kind order: numbers for INT and
// BOOL keys, texts (null: no default for that kind) for STR keys.
struct net_defaults {
  bool present;
  int32_t num[MRL_CONFIG_ACCNET_COUNT];
  const char* text[MRL_CONFIG_ACCNET_COUNT];
};

struct net_row {
  int32_t index;
  const char* label;
  const char* long_name;
  const char* file;       // base file name; kind k appends kFileSuffix[k]
  const char* alias;      // base short alias, kind k appends kAliasCode[k]; null: none
  int32_t type;
  net_defaults defaults;
};

constexpr net_defaults kNoDefaults{false, {}, {}};
#define D(...) net_defaults{true, {__VA_ARGS__}, {}}
#define N(NAME, FILE, ALIAS, TYPE, DEFAULTS) \
  {MRL_NCFG_##NAME, #NAME ":" #TYPE, #NAME, FILE, ALIAS, MRL_CONFIG_TYPE_##TYPE, DEFAULTS}
#define NS(NAME, FILE, ALIAS, ...) \
  {MRL_NCFG_##NAME, #NAME ":STR", #NAME, FILE, ALIAS, MRL_CONFIG_TYPE_STR, net_defaults{true, {}, {__VA_ARGS__}}}

// Columns: long name, base file name, base short alias, type, defaults
// (generic, ether, wifi-dt, wifi, 2g, 3g, 4g, 5g).
constexpr net_row kNetRows[] = {
    N(AUD_BR_TX_KBPS, "aud-br-tx-kbps", "atk", INT, D(0, 32, 32, 32, 16, 24, 24, 32)),
    N(AUD_BR_RX_KBPS, "aud-br-rx-kbps", "ark", INT, D(0, 32, 32, 32, 16, 24, 24, 32)),
    N(AUD_RTP_PTIME_MS, "aud-rtp-ptime-ms", "arp", INT, D(0, 20, 40, 40, 40, 40, 40, 40)),
    N(AUD_PERI_RETX_TX_ENABLE, "aud-peri-retx-tx-enable", "aprte", BOOL, D(0, 1, 1, 1, 0, 0, 1, 1)),
    N(AUD_PERI_RETX_TX_INTV_MS, "aud-peri-retx-tx-intv-ms", "aprti", INT, D(0, 40, 40, 40, 0, 0, 40, 40)),
    NS(AUD_PERI_RETX_TX_LOSSKR, "aud-peri-retx-tx-cnt-by-loss", "aprtl",
       nullptr, "0;0;20", "0;0;20", "0;0;20", nullptr, nullptr, "0;0;20", "0;0;20"),
    N(AUD_PERI_RETX_RX_ENABLE, "aud-peri-retx-rx-enable", "aprre", BOOL, D(0, 1, 1, 1, 0, 0, 1, 1)),
    N(AUD_PERI_RETX_RX_INTV_MS, "aud-peri-retx-rx-intv-ms", "aprri", INT, D(0, 40, 40, 40, 0, 0, 40, 40)),
    NS(AUD_PERI_RETX_RX_LOSSKR, "aud-peri-retx-rx-cnt-by-loss", "aprrl",
       nullptr, "0;0;20", "0;0;20", "0;0;20", nullptr, nullptr, "0;0;20", "0;0;20"),
    N(AUD_REQD_RETX_ENABLE, "aud-reqd-retx-enable", "aprte", BOOL, D(0, 1, 1, 1, 0, 0, 1, 1)),
    N(AUD_REQD_RETX_RTT_THRE_MS, "aud-reqd-retx-rtt-thre-ms", "aprti", INT, D(0, 200, 200, 300, 0, 0, 300, 300)),
    N(VID_BR_TX_MIN_KBPS, "vid-br-tx-min-kbps", "vmtk", INT, D(0, 400, 100, 100, 30, 100, 100, 100)),
    N(VID_BR_RX_MIN_KBPS, "vid-br-rx-min-kbps", "vmrk", INT, D(0, 400, 100, 100, 30, 100, 100, 100)),
    N(VID_LO_BR_TX_KBPS, "vid-lobr-tx-kbps", "vltk", INT, D(0, 400, 400, 400, 30, 300, 400, 400)),
    N(VID_LO_BR_RX_KBPS, "vid-lobr-rx-kbps", "vlrk", INT, D(0, 400, 400, 400, 30, 300, 400, 400)),
    N(VID_LO_BR_TX_MAX_KBPS, "vid-lobr-tx-max-kbps", "vlxtk", INT, D(0, 1500, 1500, 1500, 30, 600, 1000, 1000)),
    N(VID_LO_BR_RX_MAX_KBPS, "vid-lobr-rx-max-kbps", "vlxrk", INT, D(0, 1500, 1500, 1500, 30, 600, 1000, 1000)),
    N(VID_HI_BR_TX_KBPS, "vid-hibr-tx-kbps", "vhtk", INT, D(0, 800, 800, 800, 30, 300, 800, 800)),
    N(VID_HI_BR_RX_KBPS, "vid-hibr-rx-kbps", "vhrk", INT, D(0, 800, 800, 800, 30, 300, 800, 800)),
    N(VID_HI_BR_TX_MAX_KBPS, "vid-hibr-tx-max-kbps", "vhxtk", INT, D(0, 2000, 2000, 1600, 30, 600, 1500, 1500)),
    N(VID_HI_BR_RX_MAX_KBPS, "vid-hibr-rx-max-kbps", "vhxrk", INT, D(0, 2000, 2000, 1600, 30, 600, 1500, 1500)),
    N(PSN_BR_TX_MIN_KBPS, "psn-br-tx-min-kbps", "pmtk", INT, D(0, 1200, 800, 800, 30, 100, 800, 800)),
    N(PSN_BR_TX_KBPS, "psn-br-tx-kbps", "ptk", INT, D(0, 1600, 1200, 1200, 30, 300, 1200, 1200)),
    N(PSN_BR_TX_MAX_KBPS, "psn-br-tx-max-kbps", "pxtk", INT, D(0, 2000, 1500, 1500, 30, 600, 1500, 1500)),
    N(DAT_CHAN_TX_MAX_KBPS, "dat-chan-tx-max-kbps", "dcxtk", INT, D(0, 2200, 2000, 1600, 30, 700, 1600, 1600)),
    N(DAT_CHAN_RX_MAX_KBPS, "dat-chan-rx-max-kbps", "dcxrk", INT, D(0, 2200, 2000, 2000, 30, 700, 2000, 2000)),
    N(DAT_MAX_ACK_DELAY_MS, "dat-max-ack-delay-ms", "dmadm", INT, kNoDefaults),
    N(VID_CNF_MAX_KFRAME_INTV_MS, "vid-cnf-max-kframe-intv-ms", "vckmx", INT, D(0, 500, 500, 500, 500, 500, 500, 500)),
    N(VID_CNF_MIN_KFRAME_INTV_MS, "vid-cnf-min-kframe-intv-ms", "vckmn", INT, D(0, 500, 500, 500, 500, 500, 500, 500)),
    N(AUD_DUPLEX_DISABLE_DTX, "aud-duplex-disable-dtx", "aundtx", BOOL, D(0, 0, 0, 0, 0, 0, 0, 0)),
    N(ATX_DISABLE_DTX, "atx-disable-dtx", "atndtx", BOOL, D(0, 0, 0, 0, 0, 0, 0, 0)),
    N(CALL_ATX_FEC_SB_WIDTH, "atx-fec-sb-width", "axfsw", INT, D(0, 2, 2, 2, 2, 2, 2, 2)),
    N(CALL_ATX_FEC_SB_HEIGHT, "atx-fec-sb-height", "axfsh", INT, D(0, 2, 2, 2, 2, 2, 2, 2)),
    N(CALL_ARX_INIT_TFSB_MS, "arx-init-tfsb-ms", "aitfsb", INT, D(0, 60, 80, 80, 100, 80, 40, 20)),
    N(CALL_ARX_MIN_FSBUFF_MS, "arx-min-fsbuff-ms", "afmn", INT, D(0, 60, 80, 80, 100, 80, 40, 20)),
    N(CALL_ARX_MAX_FSBUFF_MS, "arx-max-fsbuff-ms", "afmx", INT, kNoDefaults),
    N(CALL_ARX_GUARD_FSBUFF_MS, "arx-guard-fsbuff-ms", "afgd", INT, D(0, 60, 60, 60, 60, 60, 60, 60)),
    N(CALL_VTX_FEC_LOSSKR_TOON, "vtx-fec-losskr-on", "vxflo", INT, kNoDefaults),
    N(CALL_VTX_FEC_LOSSKR_TOOFF, "vtx-fec-losskr-off", "vxflx", INT, kNoDefaults),
    N(VRX_ENABLE_RETRANS, "vrx-enable-retrans", "vert", BOOL, D(0, 1, 1, 1, 0, 1, 1, 1)),
    N(VRX_CNT_RETRANS_REQ, "vrx-cnt-retrans-req", "vcrr", INT, D(0, 10, 10, 10, 2, 3, 10, 10)),
    N(CALL_VRX_MIN_FSBUFF_MS, "vrx-min-fsbuff-ms", "vfmn", INT, D(0, 50, 50, 50, 200, 120, 50, 40)),
    N(CALL_VRX_MAX_FSBUFF_MS, "vrx-max-fsbuff-ms", "vfmx", INT, D(0, 600, 600, 600, 600, 600, 600, 600)),
    N(PRX_FSBUFF_MS, "prx-fsbuff-ms", "pftm", INT, D(0, 200, 300, 300, 200, 200, 300, 300)),
    N(FEC_RX_BYPASS, "fec-rx-bypass", "xrp", BOOL, D(0, 0, 0, 0, 1, 0, 0, 0)),
    N(FEC_TX_BYPASS, "fec-tx-bypass", "xtp", BOOL, D(0, 0, 0, 0, 1, 0, 0, 0)),
    N(RCT_FB_INTV, "rct-fb-intv", "rcfbi", INT, D(0, 200, 200, 200, 0, 200, 200, 200)),
    N(RCT_FB_ENABLE, "rct-fb-enable", "rcfon", BOOL, D(0, 1, 1, 1, 0, 1, 1, 1)),
    N(RCT_BITRATE_CTRL, "rct-br-ctrl", "rcbrc", BOOL, D(0, 1, 1, 1, 0, 1, 1, 1)),
    N(RCT_QDRAIN_HARD_NET, "rct-qdrain-hard-net", "rcbdh", BOOL, D(0, 1, 1, 1, 0, 1, 1, 1)),
    N(RCT_TRIG_TX_QDRAIN_DUR_MS, "rct-trig-tx-qdrain-dur-ms", "rctqd", INT,
      D(0, 3000, 3000, 3000, 0, 3000, 3000, 3000)),
    N(RCT_CCFS_MIN_TAR_QDELAY_MS, "rct-ccfs-min-tar-qd-ms", "rctqdn", INT, kNoDefaults),
    N(RCT_CCFS_MAX_TAR_QDELAY_MS, "rct-ccfs-max-tar-qd-ms", "rctqdm", INT, kNoDefaults),
    N(RCT_CCFS_MIN_QINCR_DETC_MS, "rct-ccfs-min-qincr-detc-ms", "rcqidn", INT, kNoDefaults),
    N(RCT_CCFS_PROBING_TIME_MS, "rct-ccfs-prob-time-ms", "rcprtm", INT, kNoDefaults),
    N(RCT_CCFS_TAR_QDELAY_MS, "rct-ccfs-tar-qd-ms", "rctaqd", INT, kNoDefaults),
    N(RCT_CCFS_QINCR_DCMIN_DUR_MS, "rct-ccfs-qincr-dur-ms", "rcqidu", INT, kNoDefaults),
    N(RCT_CCFS_TRIG_COMP_QINCR_MS, "rct-ccfs-trig-comp-qincr-ms", "rctcqs", INT, kNoDefaults),
    N(RCT_CCFS_COMP_MAINTAIN_MS, "rct-ccfs-comp-main-ms", "rccomm", INT, kNoDefaults),
    N(RCT_CCFS_TRIG_ST_CO_QDFR_MX, "rct-ccfs-trig-st-co-qd-fr-mx", "rctscq", INT, kNoDefaults),
    N(RCT_CCFS_BR_FRAC_WNDTIME_MS, "rct-ccfs-br-frac-wnd-ms", "rcbrwd", INT, kNoDefaults),
    N(RCT_CCFS_QDELAY_WNDTIME_MS, "rct-ccfs-qd-wnd-ms", "rcqdwd", INT, kNoDefaults),
    N(RCT_CCFS_INIT_WAIT_PROBE_MS, "rct-ccfs-init-wait-probe-ms", "rciwps", INT, kNoDefaults),
    N(RCT_CCFS_PROB_QD_MX, "rct-ccfs-prob-qd-mx", "rcpqdm", INT, kNoDefaults),
    N(RCT_CCFS_PROB_BRFR_MN, "rct-ccfs-prob-brfr-mn", "rcpbfm", INT, kNoDefaults),
    N(RCT_CCFS_PROB_QMRG_MX, "rct-ccfs-prob-qmrg-max", "rcpqmm", INT, kNoDefaults),
    N(RCT_CCFS_TRIG_ST_PB_QDFR_MN, "rct-ccfs-trig-st-pb-qdfr-mn", "rcspqn", INT, kNoDefaults),
    N(RCT_CCFS_TRIG_ST_PB_BRFR_MX, "rct-ccfs-trig-st-pb-brfr-mx", "rcspbm", INT, kNoDefaults),
    N(RCT_CCFS_COMP_TAR_BR_UPRATE, "rct-ccfs-comp-tar-br-update", "rcctbu", INT, kNoDefaults),
    N(RCT_CCFS_THRO_TAR_BR_RATE, "rct-ccfs-thro-tar-br-rate", "rcttbr", INT, kNoDefaults),
    N(RCT_CCFS_COMP_BR_CT_IN_R, "rct-ccfs-comp-br-ct-in-rt", "rccbci", INT, kNoDefaults),
    N(RCT_CCFS_COMP_BR_CT_DE_R, "rct-ccfs-comp-br-ct-de-rt", "rccbcd", INT, kNoDefaults),
    N(RCT_CCFS_FWD_BWD_ROOM, "rct-ccfs-fwd-bwd-room", "rcfbwr", INT, kNoDefaults),
    N(RCT_CCFS_FWD_BWD_EST_MA, "rct-ccfs-fwd-bwd-est-ma", "rcfbwm", INT, kNoDefaults),
    N(RCT_CCFS_TRIG_THRO_QDFR_MN, "rct-ccfs-trig-thro-qdfr-mn", "rcttqn", INT, kNoDefaults),
    N(RCT_CCFS_TRIG_THRO_BRFR_MX, "rct-ccfs-trig-thro-brfr-mx", "rcttbm", INT, kNoDefaults),
    N(RCT_CCFS_TRIG_COMP_QMRG_MX, "rct-ccfs-trig-comp-qmrg-mx", "rctcqm", INT, kNoDefaults),
    N(RCT_CCFS_TRIG_COMP_QD_MN, "rct-ccfs-trig-comp-qd-mn", "rctcqn", INT, kNoDefaults),
    N(RCT_CCFS_LOSS_WND_TIME_MS, "rct-ccfs-loss-wmd-time-ms", "rclswd", INT, kNoDefaults),
    N(RCT_CCFS_MIN_TRIG_TH_QINC_MS, "rct-ccfs-min-trig-th-qincr-ms", "rctqin", INT, kNoDefaults),
    N(RCT_CCFS_RAPD_QINCR_DETC_QD, "rct-ccfs-rapd-qincr-detc-qd", "rcrqtq", INT, kNoDefaults),
    N(RCT_CCFS_RAPD_QINCR_QD_MA_F, "rct-ccfs-rapd-qincr-qd-ma-fac", "rcrqqf", INT, kNoDefaults),
    N(RCT_CCFS_NORM_QINCR_QD_MA_F, "rct-ccfs-norm-qincr-qd-ma-fac", "rcnqqf", INT, kNoDefaults),
    N(RCT_CCFS_TRIG_PR_LOSS_RT_MX, "rct-ccfs-trig-pr-loss-rt-mx", "rctplm", INT, kNoDefaults),
    N(RCT_CCFS_EST_FWD_BW_ACC_F, "rct-ccfs-est-fwd-bw-acc-fac", "rcefba", INT, kNoDefaults),
    N(RCT_CCFS_EST_FWD_BW_FRAC_MN, "rct-ccfs-est-fwd-bw-frac-mn", "rcefbn", INT, kNoDefaults),
    N(RCT_CCFS_CRS_TRAF_TAR_QD_MS, "rct-ccfs-crs-traf-tar-qd-ms", "rccttq", INT, kNoDefaults),
    N(RCT_CCFS_COMP_TAR_QD_MS, "rct-ccfs-comp-tar-qd-ms", "rcctqs", INT, kNoDefaults),
    N(RCT_CCFS_DFLT_EST_BW_IN_R, "rct-ccfs-dflt-est-bw-in-rt", "rcdebi", INT, kNoDefaults),
    N(RCT_CCFS_DFLT_EST_BW_DE_R, "rct-ccfs-dflt-est-bw-de-rt", "rcdebd", INT, kNoDefaults),
    N(RCT_CCFS_DFLT_BR_CT_IN_R, "rct-ccfs-dflt-br-ctrl-in-rt", "rcdbci", INT, kNoDefaults),
    N(RCT_CCFS_DFLT_BR_CT_DE_R, "rct-ccfs-dflt-br-ctrl-de-rt", "rcdbcd", INT, kNoDefaults),
    N(RCT_CCFS_DFLT_QD_FR_LOW, "rct-ccfs-dflt-qd-fr-low", "rcdqfl", INT, kNoDefaults),
    N(RCT_CCFS_DFLT_QD_FR_HI, "rct-ccfs-dlft-qd-fr-hi", "rcdqfh", INT, kNoDefaults),
    N(CNF_ARX_INIT_TFSB_MS, "cnf-arx-init-tfsb-ms", "caitfsb", INT, D(0, 60, 80, 80, 100, 80, 40, 20)),
    N(CNF_ARX_MIN_FSBUFF_MS, "cnf-arx-min-fsbuff-ms", "cafmn", INT, D(0, 60, 80, 80, 100, 80, 40, 20)),
    N(CNF_ARX_MAX_FSBUFF_MS, "cnf-arx-max-fsbuff-ms", "cafmx", INT, kNoDefaults),
    N(CNF_ARX_GUARD_FSBUFF_MS, "cnf-arx-guard-fsbuff-ms", "cafgd", INT, D(0, 0, 0, 0, 0, 0, 0, 0)),
    N(CNF_ARXM_INIT_TFSB_MS, "cnf-arxm-init-tfsb-ms", "carmitfsb", INT, D(0, 120, 120, 120, 120, 120, 120, 120)),
    N(CNF_ARXM_MIN_FSBUFF_MS, "cnf-arxm-min-fsbuff-ms", "carmfmn", INT, D(0, 40, 40, 40, 40, 40, 40, 40)),
    N(CNF_ARXM_MAX_FSBUFF_MS, "cnf-arxm-max-fsbuff-ms", "carmfmx", INT, kNoDefaults),
    N(CNF_ARXM_GUARD_FSBUFF_MS, "cnf-arxm-guard-fsbuff-ms", "carmfgd", INT, kNoDefaults),
    N(CNF_ATX_FEC_SB_WIDTH, "cnf-atx-fec-sb-width", "caxfsw", INT, D(0, 2, 2, 2, 2, 2, 2, 2)),
    N(CNF_ATX_FEC_SB_HEIGHT, "cnf-atx-fec-sb-height", "caxfsh", INT, D(0, 2, 2, 2, 2, 2, 2, 2)),
    N(CNF_VTX_FEC_LOSSKR_TOON, "cnf-vtx-fec-losskr-on", "cvxflo", INT, D(0, 10, 10, 10, 10, 10, 10, 10)),
    N(CNF_VTX_FEC_LOSSKR_TOOFF, "cnf-vtx-fec-losskr-off", "cvxflx", INT, D(0, 5, 5, 5, 5, 5, 5, 5)),
    N(CNF_VTX_MLV_INIT_LOW_ET_SEC, "cnf-vtx-mlv-init-low-et-sec", "cvxmie", INT, kNoDefaults),
    N(CNF_VTX_MLV_MAX_LOW_ET_SEC, "cnf-vtx-mlv-max-low-et-sec", "cvxmxe", INT, kNoDefaults),
    N(CNF_VTX_MLV_REQD_BR_F_KR, "cnf-vtx-mlv-reqd-br-fac", "cvxmxe", INT, kNoDefaults),
    N(CNF_VRX_MIN_FSBUFF_MS, "cnf-vrx-min-fsbuff-ms", "cvfmn", INT, D(0, 150, 150, 150, 300, 220, 150, 140)),
    N(CNF_VRX_MAX_FSBUFF_MS, "cnf-vrx-max-fsbuff-ms", "cvfmx", INT, D(0, 600, 600, 600, 600, 600, 600, 600)),
    N(CNF_VTX_HQ_BR_MIN_KBPS, "conf-vtx-hqbr-min-kbps", "cvhmtk", INT, D(0, 1500, 1500, 600, 30, 100, 600, 600)),
    N(CNF_VRX_HQ_BR_MIN_KBPS, "conf-vrx-hqbr-min-kbps", "cvhmrk", INT, D(0, 1500, 1500, 600, 30, 100, 600, 600)),
    N(LINK_INIT_TX_BW_KBPS, "link-init-tx-bw-kbps", "ltbi", INT, D(0, 1500, 1300, 1000, 30, 400, 800, 1000)),
    N(LINK_MAX_TX_BW_KBPS, "link-max-tx-bw-kbps", "ltbmx", INT, D(0, 10000, 4000, 1600, 100, 700, 1600, 1600)),
    N(LINK_TX_PROBING_RATE, "link-tx-probing-rate", "ltpr", INT, D(0, 200, 200, 200, 200, 200, 200, 200)),
    N(LINK_MAX_TX_PROB_BW_KBPS, "link-max-tx-prob-kbps", "ltpbmx", INT, D(0, 200, 200, 200, 200, 200, 200, 200)),
    N(LINK_INIT_RX_BW_KBPS, "link-init-rx-bw-kbps", "lrbi", INT, D(0, 1800, 1600, 1200, 30, 600, 1000, 1200)),
    N(LINK_MAX_RX_BW_KBPS, "link-max-rx-bw-kbps", "lrbmx", INT, D(0, 10000, 6000, 3000, 100, 700, 3000, 3000)),
    N(LINK_RX_PROBING_RATE, "link-rx-probing-rate", "lrpr", INT, D(0, 200, 200, 200, 200, 200, 200, 200)),
    N(LINK_MAX_RX_PROB_BW_KBPS, "link-max-rx-prob-kbps", "lrpbmx", INT, D(0, 200, 200, 200, 200, 200, 200, 200)),
    N(MPD_PATH_P2P_LOCAL_NET_POLICY, "mpd-path-p2p-local-net-policy", "mpplp", INT, kNoDefaults),
    NS(TEST_NET_STR_CFG, "test-net-str-cfg", "tnsc", nullptr, "ether", "wifi-dt", "wifi", "2g", "3g", "4g", "5g"),
    N(END_NET_CONFIG, "end-net-config", nullptr, INT, D(0, 0, 0, 0, 0, 0, 0, 0)),

};

#undef NS
#undef N
#undef D

constexpr const char* kFileSuffix[MRL_CONFIG_ACCNET_COUNT] = {"", "-ether", "-wifi-dt", "-wifi",
                                                              "-2g", "-3g", "-4g", "-5g"};
constexpr const char* kAliasCode[MRL_CONFIG_ACCNET_COUNT] = {"", "e", "wd", "w", "2", "3", "4", "5"};

static_assert(std::size(kCommonRows) == MRL_CONFIG_COMMON_COUNT);
static_assert(std::size(kNetRows) == MRL_CONFIG_NET_COUNT);

template <typename Row, size_t N>
constexpr bool rows_in_index_order(const Row (&rows)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (rows[i].index != static_cast<int32_t>(i)) return false;
  return true;
}
static_assert(rows_in_index_order(kCommonRows), "common rows out of index order");
static_assert(rows_in_index_order(kNetRows), "per-network rows out of index order");

}  // namespace

// A text object in the context's zone holding base followed by suffix, or
// null (the name or default then stays absent and lookups skip it).
static osm_ostr_t* make_text(mrl_config_shared_context_t* ctx, const char* base, const char* suffix) {
  osm_ostr_t* s = osm_ostr_create(ctx->zone);
  if (s && !osm_ostr_format(s, "%s%s", base, suffix)) {
    osm_ostr_release(s);
    return nullptr;
  }
  return s;
}

static osm_ostr_t* make_number_text(mrl_config_shared_context_t* ctx, int32_t value) {
  osm_ostr_t* s = osm_ostr_create(ctx->zone);
  if (s && !osm_ostr_format(s, "%d", value)) {
    osm_ostr_release(s);
    return nullptr;
  }
  return s;
}

static void attach_default(mrl_config_name_pair_t* pair, osm_ostr_t* text) {
  if (!text) return;
  pair->default_value = text;
  pair->has_default = 1;
}

// The array takes its own reference; the creator's is dropped here.
static void append_pair(mrl_config_desc_t* desc, mrl_config_name_pair_t* pair) {
  osm_array_obj_add(desc->name_pairs, pair);
  osm_obj_release_default(pair);
}

static bool build_common_key(mrl_config_shared_context_t* ctx, const common_row& row) {
  mrl_config_desc_t* desc = &ctx->descs[row.index];
  desc->type = row.type;
  if (row.type == MRL_CONFIG_TYPE_INT)
    _mrl_config_set_int_value_context(desc, row.long_name, row.flags, &row.min, &row.max);
  desc->name_pairs = osm_array_create(ctx->zone);
  if (!desc->name_pairs) return false;
  mrl_config_name_pair_t* pair = _mrl_config_create_name_pair(ctx, row.long_name);
  if (!pair) return false;
  if (row.file) pair->file_name = make_text(ctx, row.file, "");
  if (row.alias) pair->short_name = make_text(ctx, row.alias, "");
  if (row.flags & kDef) attach_default(pair, make_number_text(ctx, row.dflt));
  append_pair(desc, pair);
  return true;
}

static bool build_net_key(mrl_config_shared_context_t* ctx, const net_row& row) {
  mrl_config_desc_t* desc = &ctx->descs[MRL_CONFIG_COMMON_COUNT + row.index];
  desc->type = row.type;
  if (row.type == MRL_CONFIG_TYPE_INT) {
    const int32_t none = 0;
    _mrl_config_set_int_value_context(desc, row.long_name, row.defaults.present ? kDef : 0, &none, &none);
  }
  desc->name_pairs = osm_array_create(ctx->zone);
  for (int32_t k = 0; k < MRL_CONFIG_ACCNET_COUNT; ++k) {
    mrl_config_name_pair_t* pair = desc->name_pairs ? _mrl_config_create_name_pair(ctx, row.long_name) : nullptr;
    if (!pair) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Fail to init config list, creating name pair is failed.(net_conifg_id:%s)",
              row.long_name);
      return false;
    }
    pair->file_name = make_text(ctx, row.file, kFileSuffix[k]);
    if (row.alias) pair->short_name = make_text(ctx, row.alias, kAliasCode[k]);
    if (row.defaults.present) {
      if (row.type == MRL_CONFIG_TYPE_STR) {
        if (row.defaults.text[k]) attach_default(pair, make_text(ctx, row.defaults.text[k], ""));
      } else {
        attach_default(pair, make_number_text(ctx, row.defaults.num[k]));
      }
    }
    append_pair(desc, pair);
  }
  return true;
}

void _mrl_config_init_config_list(mrl_config_shared_context_t* ctx) {
  if (!ctx) {
    OSM_LOG_ASSERT("Fail to init config list, shared context is null");
    return;
  }
  for (const common_row& row : kCommonRows)
    if (!build_common_key(ctx, row)) return;
  for (const net_row& row : kNetRows)
    if (!build_net_key(ctx, row)) return;
}

const char* mrl_config_common_label(int32_t index) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(MRL_CONFIG_COMMON_COUNT)) return "undefined-config-name";
  return kCommonRows[index].label;
}

const char* mrl_config_net_label(int32_t index) {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(MRL_CONFIG_NET_COUNT)) return "undefined-net-config-name";
  return kNetRows[index].label;
}
