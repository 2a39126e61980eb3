#include "callengine/testing/mrl_sig_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/osm_crypto.h"
#include "runtime/osm_ecc.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/qrn_result.h"
#include "signalling/qrn_transport_packet.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/qrn_umbel_participate.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_verify.h"

namespace mrl_testing {

namespace {

constexpr size_t kMaxNoted = 256;

// A socket of the given type bound to 127.0.0.1 on a free port; -1 on failure.
int BindLoopback(int type, uint16_t* port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || (type == SOCK_STREAM && listen(fd, 8) != 0)) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A packed final response of the request kind `kind` with a NOK result.
std::string NokFor(uint32_t kind) {
  qrn_umbel_msg_t* env = nullptr;
  switch (kind) {
    case SigServer::kSetup: {
      qrn_umbel_setup_rsp_t* m = qrn_umbel_setup_rsp_create(true);
      qrn_umbel_setup_rsp_set_result(m, QRN_RESULT_NOK);
      env = qrn_umbel_setup_rsp_get_container(m);
      break;
    }
    case SigServer::kVerify: {
      qrn_umbel_verify_rsp_t* m = qrn_umbel_verify_rsp_create(true);
      qrn_umbel_verify_rsp_set_result(m, QRN_RESULT_NOK);
      env = qrn_umbel_verify_rsp_get_container(m);
      break;
    }
    case SigServer::kParticipate: {
      qrn_umbel_participate_rsp_t* m = qrn_umbel_participate_rsp_create(true);
      qrn_umbel_participate_rsp_set_result(m, QRN_RESULT_NOK);
      env = qrn_umbel_participate_rsp_get_container(m);
      break;
    }
    case SigServer::kConn: {
      qrn_umbel_conn_rsp_t* m = qrn_umbel_conn_rsp_create(true);
      qrn_umbel_conn_rsp_set_result(m, QRN_RESULT_NOK);
      env = qrn_umbel_conn_rsp_get_container(m);
      break;
    }
    case SigServer::kRel: {
      qrn_umbel_rel_rsp_t* m = qrn_umbel_rel_rsp_create(true);
      qrn_umbel_rel_rsp_set_result(m, QRN_RESULT_NOK);
      env = qrn_umbel_rel_rsp_get_container(m);
      break;
    }
    case SigServer::kInfo: {
      qrn_umbel_info_rsp_t* m = qrn_umbel_info_rsp_create(true);
      qrn_umbel_info_rsp_set_result(m, QRN_RESULT_NOK);
      env = qrn_umbel_info_rsp_get_container(m);
      break;
    }
    default:
      return std::string();
  }
  std::string out;
  if (env) {
    uint8_t buf[4096];
    const size_t n = qrn_umbel_msg_pack(env, buf, sizeof(buf));
    out.assign(reinterpret_cast<const char*>(buf), n);
    qrn_umbel_msg_release(env);
  }
  return out;
}

// A client's first signalling packet carries its security spec with the
// client's public key. A server takes its peer key from there; the
// signalling core's receiving side does not, so before the packet passes
// on, the server is given the transport to the gate's link (`link_port`)
// with that key. True once that was done.
bool HandOverClientKey(qrn_loopback::Server& srv, uint16_t link_port, const uint8_t* pkt, size_t n) {
  if (n < QRN_FIXED_HDR_SIZE + QRN_SEC_SPEC_SIZE) return false;
  const qrn_fixed_hdr_t hdr = qrn_fixed_hdr_read(pkt);
  if (!qrn_fixed_hdr_is_signalling(&hdr) || !hdr.spec || hdr.media) return false;
  qrn_sec_spec_t spec{};
  if (!qrn_transport_parse_sec_spec(pkt + QRN_FIXED_HDR_SIZE, n - QRN_FIXED_HDR_SIZE, &spec)) return false;
  bool any = false;
  for (uint8_t b : spec.pub_key) any = any || b != 0;
  if (!any) return false;  // a client that sends no key of its own
  osm_sockaddr_t remote;
  osm_sockaddr_set_any(&remote, AF_INET, link_port);
  remote.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return srv.AddPeerKey(remote, spec.pub_key, sizeof(spec.pub_key));
}

}  // namespace

SigServer::SigServer(osm_workqueue_t* queue) : srv_(queue) {
  // The listener's own key pair, so that clients given its public key
  // protect their sessions as in production.
  if (osm_crypto_ecc_t* key = osm_crypto_ecc_create(OSM_ECC_SECP256R1)) {
    uint8_t pub[64];
    const ssize_t n = osm_crypto_ecc_get_public_key(key, pub, sizeof(pub));
    char text[128];
    if (n > 0 && osm_crypto_base64_encode(pub, static_cast<int>(n), text, sizeof(text)) > 0) {
      pub_key_b64_ = text;
      srv_.SetLocalKey(key);
    }
    osm_crypto_ecc_release(key);
  }
  srv_.SetOnRequest([this](const qrn_loopback::Request& r) {
    if (r.req_id < 0) return;
    if (r.msg_id == (kFirstMsgId & 0xffff)) {
      firsts_++;
      if (answer_first_.load()) srv_.Answer(r, "ok");
      return;
    }
    std::pair<Reply, std::string> reply{Reply::kSilent, std::string()};
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = script_.find(r.msg_id);
      if (it != script_.end()) reply = it->second;
    }
    if (reply.first == Reply::kBody) srv_.Answer(r, reply.second);
    if (reply.first == Reply::kNok) srv_.Answer(r, NokFor(r.msg_id));
  });
  srv_.SetOnKeepalive([this](qrn_sess_t* sess, uint8_t* so) {
    keepalives_++;
    std::function<void(qrn_sess_t*)> from;
    {
      std::lock_guard<std::mutex> g(mu_);
      from = on_keepalive_from_;
    }
    if (from) from(sess);
    uint32_t pending = so_pending_.load();
    while (pending > 0 && !so_pending_.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) *so = 1;
  });
}

SigServer::~SigServer() { Stop(); }

void SigServer::SetOnKeepaliveFrom(std::function<void(qrn_sess_t*)> fn) {
  std::lock_guard<std::mutex> g(mu_);
  on_keepalive_from_ = std::move(fn);
}

bool SigServer::UseKey(osm_crypto_ecc_t* key) {
  uint8_t pub[64];
  char text[128];
  const ssize_t n = key ? osm_crypto_ecc_get_public_key(key, pub, sizeof(pub)) : -1;
  if (n <= 0 || osm_crypto_base64_encode(pub, static_cast<int>(n), text, sizeof(text)) <= 0) return false;
  pub_key_b64_ = text;
  srv_.SetLocalKey(key);
  return true;
}

bool SigServer::Start() {
  if (gate_.joinable() || !srv_.Start("127.0.0.1", 0)) return false;
  gate_fd_ = BindLoopback(SOCK_DGRAM, &gate_port_);
  tcp_fd_ = BindLoopback(SOCK_STREAM, &tcp_port_);
  if (gate_fd_ < 0 || tcp_fd_ < 0) {
    Stop();
    return false;
  }
  stop_ = false;
  gate_ = std::thread([this] { GateLoop(); });
  return true;
}

void SigServer::Stop() {
  stop_ = true;
  if (gate_.joinable()) gate_.join();
  for (int* fd : {&gate_fd_, &tcp_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    for (int fd : accepted_) close(fd);
    accepted_.clear();
  }
  srv_.Stop();
}

std::vector<std::chrono::steady_clock::time_point> SigServer::Datagrams() {
  std::lock_guard<std::mutex> g(mu_);
  return datagrams_;
}

std::vector<std::chrono::steady_clock::time_point> SigServer::Connections() {
  std::lock_guard<std::mutex> g(mu_);
  return connections_;
}

// Forwards each client's datagrams to the server from a socket of that
// client's own (so that the server tells clients apart) and the server's
// answers back to the client; while silent, both directions are dropped.
void SigServer::GateLoop() {
  struct Link {
    sockaddr_in client;
    int fd;
    uint16_t port;       // the link's own, as the server sees it
    bool keyed = false;  // the client's key was handed to the server
  };
  // One per client socket, kept until Stop: enough for a benchmark's calls.
  constexpr size_t kMaxLinks = 256;
  std::vector<Link> links;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(srv_.port());
  uint8_t buf[65536];
  while (!stop_.load()) {
    std::vector<pollfd> fds;
    fds.push_back({tcp_fd_, POLLIN, 0});
    fds.push_back({gate_fd_, POLLIN, 0});
    for (const Link& l : links) fds.push_back({l.fd, POLLIN, 0});
    // A short wait keeps Stop prompt.
    if (poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> g(mu_);
        if (connections_.size() < kMaxNoted) {
          connections_.push_back(std::chrono::steady_clock::now());
          accepted_.push_back(fd);
        } else {
          close(fd);
        }
      }
    }
    fds.erase(fds.begin());
    if (fds[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      const ssize_t n = recvfrom(gate_fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n >= 0) {
        {
          std::lock_guard<std::mutex> g(mu_);
          if (datagrams_.size() < 4 * kMaxNoted) datagrams_.push_back(std::chrono::steady_clock::now());
        }
        Link* link = nullptr;
        for (Link& l : links)
          if (l.client.sin_port == from.sin_port && l.client.sin_addr.s_addr == from.sin_addr.s_addr) link = &l;
        if (!link && links.size() < kMaxLinks) {
          uint16_t link_port = 0;
          const int fd = BindLoopback(SOCK_DGRAM, &link_port);
          if (fd >= 0) {
            links.push_back({from, fd, link_port});
            link = &links.back();
          }
        }
        if (link && !link->keyed && !silent_.load())
          link->keyed = HandOverClientKey(srv_, link->port, buf, static_cast<size_t>(n));
        if (link && !silent_.load())
          sendto(link->fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&server), sizeof(server));
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const ssize_t n = recv(fds[i].fd, buf, sizeof(buf), 0);
      const Link& l = links[i - 1];
      if (n >= 0 && !silent_.load())
        sendto(gate_fd_, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&l.client),
               sizeof(l.client));
    }
  }
  for (const Link& l : links) close(l.fd);
}

mrl_user_proxy_t* SigServer::NewProxy() const { return mrl_user_proxy_create("127.0.0.1", gate_port_, tcp_port_); }

void SigServer::SetAnswerFirst(bool answer) { answer_first_ = answer; }

void SigServer::ScriptAnswer(uint32_t kind, const std::string& body) {
  std::lock_guard<std::mutex> g(mu_);
  script_[kind] = {Reply::kBody, body};
}

void SigServer::ScriptNok(uint32_t kind) {
  std::lock_guard<std::mutex> g(mu_);
  script_[kind] = {Reply::kNok, std::string()};
}

void SigServer::ScriptSilent(uint32_t kind) {
  std::lock_guard<std::mutex> g(mu_);
  script_[kind] = {Reply::kSilent, std::string()};
}

std::vector<std::string> SigServer::Bodies(uint32_t kind) {
  std::vector<std::string> out;
  for (const qrn_loopback::Request& r : srv_.Requests())
    if (r.msg_id == kind) out.push_back(r.body);
  return out;
}

bool SigServer::WaitBodies(uint32_t kind, size_t n, int timeout_ms) {
  return WaitFor([&] { return Bodies(kind).size() >= n; }, timeout_ms);
}

void SigServer::SwitchOverOnNextKeepalive() { so_pending_++; }

void SigServer::SetSilent(bool silent) { silent_ = silent; }

void SigServer::DropAll() { srv_.DropAll(); }

bool SigServer::WaitKeepalives(uint32_t n, int timeout_ms) {
  return WaitFor([&] { return Keepalives() >= n; }, timeout_ms);
}

bool SigServer::WaitTaps(uint32_t n, int timeout_ms) {
  return WaitFor([&] { return Taps() >= n; }, timeout_ms);
}

bool SigServer::WaitFirstMessages(uint32_t n, int timeout_ms) {
  return WaitFor([&] { return FirstMessages() >= n; }, timeout_ms);
}

SilentProxy::~SilentProxy() { Stop(); }

bool SilentProxy::Start() {
  if (thread_.joinable()) return false;
  udp_fd_ = BindLoopback(SOCK_DGRAM, &udp_port_);
  tcp_fd_ = BindLoopback(SOCK_STREAM, &tcp_port_);
  if (udp_fd_ < 0 || tcp_fd_ < 0) {
    Stop();
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void SilentProxy::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int* fd : {&udp_fd_, &tcp_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  std::lock_guard<std::mutex> g(mu_);
  for (int fd : accepted_) close(fd);
  accepted_.clear();
}

mrl_user_proxy_t* SilentProxy::NewProxy() const {
  return mrl_user_proxy_create("127.0.0.1", udp_port_, tcp_port_);
}

std::vector<SilentProxy::Clock::time_point> SilentProxy::Datagrams() {
  std::lock_guard<std::mutex> g(mu_);
  return datagrams_;
}

std::vector<SilentProxy::Clock::time_point> SilentProxy::Connections() {
  std::lock_guard<std::mutex> g(mu_);
  return connections_;
}

bool SilentProxy::WaitDatagrams(size_t n, int timeout_ms) {
  return WaitFor([&] { return Datagrams().size() >= n; }, timeout_ms);
}

bool SilentProxy::WaitConnections(size_t n, int timeout_ms) {
  return WaitFor([&] { return Connections().size() >= n; }, timeout_ms);
}

void SilentProxy::Loop() {
  while (!stop_.load()) {
    pollfd fds[2] = {{udp_fd_, POLLIN, 0}, {tcp_fd_, POLLIN, 0}};
    // A short wait keeps Stop prompt.
    if (poll(fds, 2, 20) <= 0) continue;
    const Clock::time_point now = Clock::now();
    if (fds[0].revents & POLLIN) {
      uint8_t buf[2048];
      if (recv(udp_fd_, buf, sizeof(buf), 0) >= 0) {
        std::lock_guard<std::mutex> g(mu_);
        if (datagrams_.size() < kMaxNoted) datagrams_.push_back(now);
      }
    }
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        std::lock_guard<std::mutex> g(mu_);
        if (connections_.size() < kMaxNoted) {
          connections_.push_back(now);
          accepted_.push_back(fd);
        } else {
          close(fd);
        }
      }
    }
  }
}

}  // namespace mrl_testing
