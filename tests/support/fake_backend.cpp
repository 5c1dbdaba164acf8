/*
 * A loopback WebSocket server, optionally over TLS with a throw-away self-signed certificate, that
 * stands in for the sync backend in tests. One io_context thread accepts connections and runs one
 * Session per connection. Each session records its handshake and every text frame in a Recorder,
 * asks a fake_backend::Connection for answers, and writes them through a queue so only one write
 * runs at a time. Controls called from the test thread reach the server thread through
 * for_open_sessions, which posts the work and blocks until it has run. The destructor stops the
 * io_context and joins the thread.
 */
#include "support/fake_backend.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "support/fake_backend_protocol.hpp"
#include "support/loopback.hpp"
#include "support/temp_home.hpp"

namespace tessarin::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using fake_backend::Json;

// "/api/sync", or "/api/<version>/sync" as the official client library asks for it.
bool is_sync_path(std::string_view target) {
  // The query is cut off first. "/api/1.2/sync" passes, while "/api//sync" (empty version) and
  // "/api/a/b/sync" (a slash in the version) do not.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/api/sync") return true;
  constexpr std::string_view kPrefix = "/api/";
  constexpr std::string_view kSuffix = "/sync";
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix)) return false;
  const std::string_view version =
      path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  return !version.empty() && version.find('/') == std::string_view::npos;
}

fake_backend::Reply parse_reply(FunctionReply reply) {
  // The JSON texts are parsed here, on the caller's thread, when a reply is scripted.
  fake_backend::Reply parsed{reply.success, Json::parse(reply.value_json),
                             std::move(reply.error_message), std::nullopt, reply.answered};
  if (reply.error_data_json) parsed.error_data = Json::parse(*reply.error_data_json);
  return parsed;
}

// What the test sees: handshakes and messages as they arrive. Thread-safe.
class Recorder {
 public:
  // The new connection's index.
  std::size_t handshake(RecordedRequest request) {
    std::lock_guard lock(mutex_);
    handshakes_.push_back(std::move(request));
    // The position in handshakes_ serves as the connection number stored with each message.
    return handshakes_.size() - 1;
  }
  void message(ReceivedMessage message) {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
    }
    // Notifying after the lock is released lets waiters take it at once.
    arrived_.notify_all();
  }
  std::vector<RecordedRequest> handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
  }
  std::vector<ReceivedMessage> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::optional<ReceivedMessage> wait_for_message(std::size_t index,
                                                  std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Waits until message number `index` (counted from zero) exists, then returns a copy of it.
    if (!arrived_.wait_for(lock, limit, [&] { return messages_.size() > index; }))
      return std::nullopt;
    return messages_[index];
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> handshakes_;
  std::vector<ReceivedMessage> messages_;
};

// What the controls act on, whichever stream a connection runs on.
class Link {
 public:
  virtual ~Link() = default;
  [[nodiscard]] virtual bool is_open() const = 0;
  virtual void send(std::string text) = 0;
  virtual void send_close(websocket::close_reason reason) = 0;
  virtual void refresh(std::string_view canonical) = 0;
  virtual void go_silent() = 0;
  virtual void drop() = 0;
};

using PlainStream = tcp::socket;
using TlsStream = ssl::stream<tcp::socket>;

// One client connection, from its opening handshake (after TLS's, over TLS) to its end.
// Lives on the server's thread only, kept alive by its pending operations.
template <class Stream>
class Session final : public Link, public std::enable_shared_from_this<Session<Stream>> {
 public:
  // stream_args go to the WebSocket stream's constructor: the TLS context for a TLS session,
  // nothing for a plain one.
  template <class... StreamArgs>
  Session(tcp::socket socket, fake_backend::Script& script, Recorder& recorder,
          StreamArgs&... stream_args)
      : ws_(std::move(socket), stream_args...), protocol_(script), recorder_(recorder) {}

  // Each handler holds a shared_ptr to the session. A handler that fails schedules nothing more,
  // so the session ends when its last operation completes.
  void start() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      ws_.next_layer().async_handshake(
          ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code error) {
            if (!error) self->read_handshake();
          });
    } else {
      read_handshake();
    }
  }
  [[nodiscard]] bool is_open() const override { return open_; }

  void send(std::string text) override { enqueue({std::move(text), std::nullopt}); }
  void send_close(websocket::close_reason reason) override { enqueue({{}, std::move(reason)}); }
  // The connection's protocol state supplies the messages a script change on `canonical` brings,
  // and they go out like any other answer.
  void refresh(std::string_view canonical) override {
    for (std::string& message : protocol_.refresh(canonical)) send(std::move(message));
  }
  void go_silent() override {
    silent_ = true;
    // The front is being written; its completion still pops it.
    if (!queue_.empty()) queue_.erase(queue_.begin() + 1, queue_.end());
  }
  // Closing the socket makes the pending read fail, which ends the session.
  void drop() override {
    go_silent();
    open_ = false;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close(ignored);
  }

 private:
  // The upgrade request is read by hand, not inside the accept, so it can be recorded and, if
  // needed, refused.
  void read_handshake() {
    http::async_read(ws_.next_layer(), buffer_, request_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       if (!error) self->on_handshake();
                     });
  }

  struct Outgoing {
    std::string text;
    std::optional<websocket::close_reason> close;
  };

  void on_handshake() {
    // The peer is recorded as the fixed loopback address, not read from the socket.
    RecordedRequest recorded{
        "127.0.0.1", std::string(request_.method_string()), std::string(request_.target()), {}, {}};
    for (const auto& field : request_)
      recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    // Recorded before the checks below, so refused requests show up too.
    connection_ = recorder_.handshake(std::move(recorded));
    if (!websocket::is_upgrade(request_))
      return refuse(http::status::bad_request, "Expected a WebSocket upgrade.");
    if (!is_sync_path(request_.target()))
      return refuse(http::status::not_found, "No sync endpoint here.");
    // open_ becomes true only after the accept succeeds, so refused or half-open connections are
    // never counted or controlled.
    ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code error) {
      if (error) return;
      self->open_ = true;
      self->read_next();
    });
  }

  void refuse(http::status status, std::string body) {
    // HTTP/1.1 (11). The response lives in a shared_ptr captured by the handler, because the write
    // needs it until it completes; afterwards the connection is dropped.
    auto response = std::make_shared<http::response<http::string_body>>(status, 11);
    response->set(http::field::content_type, "text/plain");
    response->body() = std::move(body);
    response->keep_alive(false);
    response->prepare_payload();
    http::async_write(
        ws_.next_layer(), *response,
        [self = this->shared_from_this(), response](beast::error_code, std::size_t) { self->drop(); });
  }

  void read_next() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code error, std::size_t) {
      if (error) {
        // A read error, whether from a close, a drop or a broken socket, ends reading for good.
        self->open_ = false;
        return;
      }
      self->on_frame();
    });
  }

  void on_frame() {
    std::string text = beast::buffers_to_string(buffer_.data());
    // Emptying the buffer makes the next read start from nothing.
    buffer_.consume(buffer_.size());
    fake_backend::Answer answer = protocol_.answer(text);
    // The frame is recorded before its answers are queued, with the type the protocol assigned.
    recorder_.message({connection_, std::move(answer.type), std::move(text)});
    for (std::string& message : answer.messages) send(std::move(message));
    read_next();
  }

  void enqueue(Outgoing outgoing) {
    // Once a close is queued, closing_ stays true and nothing is queued after it. A silent session
    // queues nothing.
    if (silent_ || closing_) return;
    closing_ = outgoing.close.has_value();
    queue_.push_back(std::move(outgoing));
    // A write is started only when the queue was empty; otherwise the running write's completion
    // goes on to the next item.
    if (queue_.size() == 1) write_next();
  }

  void write_next() {
    if (queue_.empty()) return;
    auto written = [self = this->shared_from_this()](beast::error_code error, auto&&...) {
      // The completed item is popped here, whatever the outcome; a write error silences the
      // session.
      self->queue_.pop_front();
      if (error) return self->go_silent();
      self->write_next();
    };
    Outgoing& next = queue_.front();
    if (next.close) return ws_.async_close(*next.close, std::move(written));
    ws_.async_write(asio::buffer(next.text), std::move(written));
  }

  // Without permessage-deflate: a client that offers it gets plain frames, and the extension
  // would add much to the compile time.
  websocket::stream<Stream, false> ws_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  fake_backend::Connection protocol_;
  Recorder& recorder_;
  std::size_t connection_ = 0;
  std::deque<Outgoing> queue_;  // its front is being written
  bool open_ = false;
  bool silent_ = false;
  bool closing_ = false;
};

}  // namespace

// A throw-away key and a certificate for 127.0.0.1 signed with it, the certificate also
// written as a PEM file for a client to trust.
struct SelfSigned {
  SelfSigned() {
    // A 2048-bit RSA key, freed with the unique_ptr.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    if (!key || !certificate) throw std::runtime_error("fake backend: no key or certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    // Valid from 60 s before now until 3600 s after.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // Subject and issuer are the same name, which makes the certificate self-signed. The address
    // appears both as CN and as an IP subject alternative name.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key.get());
    X509_EXTENSION* alt_name =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(certificate.get(), alt_name, -1);
    X509_EXTENSION_free(alt_name);
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0)
      throw std::runtime_error("fake backend: could not sign the certificate");
    // Installed on the context that every TLS session is constructed with.
    SSL_CTX_use_certificate(context.native_handle(), certificate.get());
    SSL_CTX_use_PrivateKey(context.native_handle(), key.get());
    write_pem(certificate.get());
  }

  void write_pem(X509* certificate) const {
    // With glibc, the "e" flag opens the file close-on-exec.
    const std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(ca_file.c_str(), "we"),
                                                             std::fclose);
    if (!file || PEM_write_X509(file.get(), certificate) == 0)
      throw std::runtime_error("fake backend: could not write the certificate file");
  }

  ssl::context context{ssl::context::tls_server};
  // dir must be declared before ca_file, whose initializer uses dir.path().
  TempDir dir;
  std::filesystem::path ca_file = dir.path() / "fake-backend-ca.pem";
};

struct FakeBackend::Server {
  // The TLS material is made only for the Tls transport. The listener socket is non-blocking, so
  // accept4 below never blocks the server thread.
  explicit Server(Transport transport)
      : tls(transport == Transport::Tls ? std::make_optional<SelfSigned>() : std::nullopt),
        listener(listen_on_loopback("fake backend", SOCK_NONBLOCK)) {
    // The acceptor takes over the listening descriptor; releasing it keeps the listener from
    // closing it too, while listener.port stays in use.
    acceptor.assign(tcp::v4(), listener.socket.get());
    (void)listener.socket.release();
    // The first accept is armed before the thread starts running the io_context.
    accept_next();
    thread = std::thread([this] { io.run(); });
  }

  // Accepts with accept4, since Asio's accept leaves the socket inheritable.
  void accept_next() {
    // The handler waits for readability and then accepts by hand. EAGAIN, EINTR and ECONNABORTED
    // just re-arm the wait. Any other error stops accepting, while the thread goes on serving the
    // controls.
    acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code error) {
      if (error) return;
      const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        start_session(fd);
      } else if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
        std::fprintf(stderr, "fake backend: accept failed, no more connections: %s\n",
                     std::strerror(errno));
        return;
      }
      accept_next();
    });
  }

  void start_session(int fd) {
    // The UniqueFd closes the descriptor if the assign fails, and is released once the socket owns
    // it.
    UniqueFd accepted(fd);
    tcp::socket socket(io);
    beast::error_code error;
    socket.assign(tcp::v4(), accepted.get(), error);
    if (error) return;
    (void)accepted.release();
    // Answers go out at once, not held back for the client's acknowledgement.
    socket.set_option(tcp::no_delay(true), error);
    // Ended sessions are pruned at each accept, so the list does not keep growing.
    std::erase_if(sessions, [](const std::weak_ptr<Link>& weak) { return weak.expired(); });
    if (tls) {
      start(std::make_shared<Session<TlsStream>>(std::move(socket), script, recorder, tls->context));
    } else {
      start(std::make_shared<Session<PlainStream>>(std::move(socket), script, recorder));
    }
  }

  template <class Stream>
  void start(const std::shared_ptr<Session<Stream>>& session) {
    // Only a weak_ptr is kept; the session's own pending operations keep it alive.
    sessions.push_back(session);
    session->start();
  }

  // Runs `action` on every open connection on the server's thread, and waits for it.
  void for_open_sessions(const std::function<void(Link&)>& action) {
    // The promise lives on this stack, which stays valid because the call blocks until set_value.
    // The caller must not be on the server thread, which has to run the posted work first.
    std::promise<void> done;
    asio::post(io, [&] {
      for (const std::weak_ptr<Link>& weak : sessions)
        if (const auto session = weak.lock(); session && session->is_open()) action(*session);
      done.set_value();
    });
    done.get_future().wait();
  }

  // The sessions refer to these three, so they are declared before `io`, whose destruction
  // destroys the sessions.
  std::optional<SelfSigned> tls;
  fake_backend::Script script;
  Recorder recorder;
  LoopbackListener listener;
  asio::io_context io;
  // Keeps the thread serving the controls even when it no longer accepts.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  std::vector<std::weak_ptr<Link>> sessions;  // the server's thread only
  std::thread thread;
};

FunctionReply FunctionReply::returns(std::string value_json) {
  // The other fields keep FunctionReply's defaults.
  FunctionReply reply;
  reply.value_json = std::move(value_json);
  return reply;
}

FunctionReply FunctionReply::fails(std::string message,
                                   std::optional<std::string> error_data_json) {
  FunctionReply reply;
  reply.success = false;
  reply.error_message = std::move(message);
  reply.error_data_json = std::move(error_data_json);
  return reply;
}

FunctionReply FunctionReply::unanswered() {
  FunctionReply reply;
  reply.answered = false;
  return reply;
}

FakeBackend::FakeBackend(Transport transport) : server_(std::make_unique<Server>(transport)) {}

FakeBackend::~FakeBackend() {
  // stop makes run return despite the work guard; the join comes before Server's members are
  // destroyed.
  server_->io.stop();
  server_->thread.join();
}

std::uint16_t FakeBackend::port() const {
  return server_->listener.port;
}

std::string FakeBackend::url() const {
  // The scheme follows the transport.
  return (server_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port());
}

std::filesystem::path FakeBackend::ca_file() const {
  // An empty path for a plain server.
  return server_->tls ? server_->tls->ca_file : std::filesystem::path();
}

void FakeBackend::script(std::string_view path, FunctionReply reply) {
  // The reply is stored in the shared script, then each open connection sends what the change
  // brings on the server thread.
  server_->script.set(path, parse_reply(std::move(reply)));
  const std::string canonical = fake_backend::canonical_path(path);
  server_->for_open_sessions([&](Link& session) { session.refresh(canonical); });
}

void FakeBackend::script_in_turn(std::string_view path, std::vector<FunctionReply> replies) {
  std::vector<fake_backend::Reply> parsed;
  for (FunctionReply& reply : replies) parsed.push_back(parse_reply(std::move(reply)));
  // Queued in the script only; open connections are not refreshed.
  server_->script.queue(path, std::move(parsed));
}

void FakeBackend::reject_next_authentication(std::string error) {
  server_->script.reject_next_authentication(std::move(error));
}

void FakeBackend::answer_next_connects(std::vector<std::string> texts) {
  server_->script.answer_next_connects(std::move(texts));
}

void FakeBackend::inject(std::string text) {
  // send takes its text by value, so each connection gets its own copy.
  server_->for_open_sessions([&](Link& session) { session.send(text); });
}

void FakeBackend::go_silent() {
  server_->for_open_sessions([](Link& session) { session.go_silent(); });
}

void FakeBackend::close(std::string reason, std::uint16_t code) {
  server_->for_open_sessions([&](Link& session) {
    // The numeric code is cast to Beast's close_code as given, without checking it.
    session.send_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason));
  });
}

void FakeBackend::drop() {
  server_->for_open_sessions([](Link& session) { session.drop(); });
}

std::size_t FakeBackend::open_connections() const {
  std::size_t open = 0;
  // Counted on the server thread, so the result matches the open_ flags at that moment.
  server_->for_open_sessions([&](Link&) { ++open; });
  return open;
}

std::vector<RecordedRequest> FakeBackend::handshakes() const {
  return server_->recorder.handshakes();
}

std::vector<ReceivedMessage> FakeBackend::messages() const {
  return server_->recorder.messages();
}

std::optional<ReceivedMessage> FakeBackend::wait_for_message(
    std::size_t index, std::chrono::milliseconds limit) const {
  // Blocks for at most `limit`; nullopt means the message had not arrived by then.
  return server_->recorder.wait_for_message(index, limit);
}

}  // namespace tessarin::test
