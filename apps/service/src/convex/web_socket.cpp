/*
 * Runs one WebSocket connection to the backend on a thread of its own that drives a single
 * io_context. WebSocket::open checks the URL, the client identifier and the optional trust file
 * first; any failure becomes a Refused connection that reports it through closed, otherwise a
 * Session over plain TCP or over TLS is built. A Session moves through name lookup, TCP connect,
 * TLS handshake (wss only), WebSocket handshake, then loops reading messages, writes queued text
 * frames one at a time and re-arms a silence check. After start, Session state is touched only
 * from the io thread, where WebSocket::send posts its work; finish is the single way out and
 * reports closed at most once.
 */
#include "convex/web_socket.hpp"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <deque>
#include <fmt/format.h>
#include <thread>
#include <utility>

#include "diagnostics/log.hpp"
#include "runtime/thread_name.hpp"

namespace tessarin::convex {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin::convex::web_socket"};

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The parts of a ws/wss URL that the connection steps need, as filled by parse_address.
struct Address {
  bool secure = false;
  std::string host;       // for the name lookup, the certificate check and SNI
  // True only when the host is a registered name rather than an IP literal; start_tls sends SNI
  // only then.
  bool host_is_name = false;
  std::string port;
  std::string authority;  // the Host header: host and port as the address gives them
  std::string target;
};

Result<Address> parse_address(const std::string& url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return Error::other(parsed.error().message()).context("Bad WS Url");
  const boost::urls::url_view view = *parsed;
  const bool secure = view.scheme() == "wss";
  if (!secure && view.scheme() != "ws")
    return Error::other(fmt::format("Unknown scheme {}.", std::string(view.scheme())))
        .context("Bad WS Url");
  // A URL such as "ws:/path" parses but has no host, which would leave nothing to look up.
  if (view.encoded_host().empty()) return Error::other("The address has no host.").context("Bad WS Url");
  std::string target(view.encoded_path());
  // The handshake's request line needs a target, so an empty path becomes the root.
  if (target.empty()) target = "/";
  return Address{
      .secure = secure,
      .host = view.host_address(),
      .host_is_name = view.host_type() == boost::urls::host_type::name,
      .port = view.has_port() ? std::string(view.port()) : std::string(secure ? "443" : "80"),
      .authority = std::string(view.encoded_host_and_port()),
      .target = std::move(target),
  };
}

// A header value may hold no line break: it would end the header and start another.
Result<void> check_client_id(const std::string& client_id) {
  // The comparison is on the unsigned byte, so bytes of 0x80 and above, as in UTF-8, pass; only C0
  // controls and DEL are refused.
  for (const char c : client_id)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return Error::other("The client identifier holds a control character.")
          .context("Bad client id");
  return {};
}

// Used for read and write failures; the steps before the handshake finishes report the bare
// message instead.
Error connection_error(const beast::error_code& code) {
  return Error::other(code.message()).context("WebsocketConnectionError");
}

// The owner's view of one connection, whichever stream it runs on.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void start() = 0;
  virtual void send(std::string text) = 0;
};

// Stream is beast::tcp_stream for ws and an ssl::stream over it for wss. Every async handler
// captures a shared_ptr to the Session, so it stays alive until its last handler has run.
template <class Stream>
class Session final : public Connection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  static constexpr bool kSecure = !std::is_same_v<Stream, beast::tcp_stream>;

  // stream_args go to the stream's constructor: the ssl::context for wss, nothing for ws.
  template <class... StreamArgs>
  Session(asio::io_context& io, Address address, std::string client_id, WebSocketEvents events,
          Timings timings, StreamArgs&... stream_args)
      : address_(std::move(address)),
        client_id_(std::move(client_id)),
        events_(std::move(events)),
        timings_(timings),
        resolver_(io),
        socket_(io, stream_args...),
        silence_timer_(io) {}

  void start() override {
    auto self = this->shared_from_this();
    // The tcp_stream deadline bounds the TCP connect and, for wss, the TLS handshake, whose reads
    // and writes pass through the same tcp_stream.
    tcp_layer().expires_after(timings_.connect_limit);
    resolver_.async_resolve(address_.host, address_.port,
                            [self](const beast::error_code& code, tcp::resolver::results_type found) {
                              self->on_resolve(code, std::move(found));
                            });
  }

  // Runs on the io thread, posted by WebSocket::send. Frames sent before the handshake wait in
  // outbox_ until on_handshake; writing_ keeps at most one async_write in flight.
  void send(std::string text) override {
    if (finished_) return;
    outbox_.push_back(std::move(text));
    if (open_ && !writing_) write_next();
  }

 private:
  beast::tcp_stream& tcp_layer() { return beast::get_lowest_layer(socket_); }

  void on_resolve(const beast::error_code& code, const tcp::resolver::results_type& found) {
    if (code) return finish(Error::other(code.message()));
    // The resolved list is tried endpoint by endpoint until one connects or all fail.
    tcp_layer().async_connect(found, [self = this->shared_from_this()](
                                         const beast::error_code& connected, const tcp::endpoint&) {
      self->on_connect(connected);
    });
  }

  void on_connect(const beast::error_code& code) {
    if (code) return finish(Error::other(code.message()));
    if constexpr (kSecure) {
      start_tls();
    } else {
      start_handshake();
    }
  }

  void start_tls() {
    auto& tls = socket_.next_layer();
    // Certificates name hosts, not addresses, in SNI: an IP literal is sent without it.
    if (address_.host_is_name && SSL_set_tlsext_host_name(tls.native_handle(), address_.host.c_str()) != 1)
      return finish(Error::other("Could not set the TLS server name."));
    tls.set_verify_mode(ssl::verify_peer);
    // The peer's chain is checked against the context's trust store and its certificate must name
    // address_.host.
    tls.set_verify_callback(ssl::host_name_verification(address_.host));
    tls.async_handshake(ssl::stream_base::client,
                        [self = this->shared_from_this()](const beast::error_code& code) {
                          if (code) return self->finish(Error::other(code.message()));
                          self->start_handshake();
                        });
  }

  void start_handshake() {
    // The WebSocket layer keeps its own deadlines from here on.
    tcp_layer().expires_never();
    websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeout.handshake_timeout = timings_.connect_limit;
    // Reads may idle indefinitely; liveness is judged by the silence check instead.
    timeout.idle_timeout = websocket::stream_base::none();
    socket_.set_option(timeout);
    socket_.set_option(websocket::stream_base::decorator(
        [client_id = client_id_](websocket::request_type& request) {
          request.set("Convex-Client", client_id);
        }));
    socket_.control_callback(
        [this](websocket::frame_type, beast::string_view) { last_heard_ = Clock::now(); });
    socket_.async_handshake(response_, address_.authority, address_.target,
                            [self = this->shared_from_this()](const beast::error_code& code) {
                              self->on_handshake(code);
                            });
  }

  // open_ is set before write_next so that later sends write directly; last_heard_ is reset before
  // the first silence check so time spent connecting does not count as silence.
  void on_handshake(const beast::error_code& code) {
    if (code) return finish(Error::other(code.message()));
    warn_of_deprecation();
    open_ = true;
    events_.opened();
    last_heard_ = Clock::now();
    arm_silence_check();
    if (!outbox_.empty()) write_next();
    read_next();
  }

  // Logs only when the response carries both headers.
  void warn_of_deprecation() const {
    const auto state = response_.find("x-convex-deprecation-state");
    const auto message = response_.find("x-convex-deprecation-message");
    if (state == response_.end() || message == response_.end()) return;
    TESSARIN_WARN(fmt::format("{}: {}", std::string(state->value()), std::string(message->value())));
  }

  // Example with a check every 5 s and a limit of 30 s: a server silent since t=0 is still within
  // the limit at t=30 (not strictly greater), so finish happens at the check at t=35.
  void arm_silence_check() {
    silence_timer_.expires_after(timings_.silence_check_every);
    silence_timer_.async_wait([self = this->shared_from_this()](const beast::error_code& code) {
      // finish cancels the timer, which completes the wait with an error and ends the chain.
      if (code || self->finished_) return;
      if (Clock::now() - self->last_heard_ > self->timings_.silence_limit)
        return self->finish(Error::other("InactiveServer"));
      self->arm_silence_check();
    });
  }

  void read_next() {
    socket_.async_read(buffer_, [self = this->shared_from_this()](const beast::error_code& code,
                                                                  std::size_t) {
      self->on_read(code);
    });
  }

  // After finish, the pending read completes with an error; the finished_ check keeps it from
  // reporting again. async_read fills buffer_ with one whole message, which consume then empties
  // for the next one.
  void on_read(const beast::error_code& code) {
    if (finished_) return;
    if (code) return finish(read_error(code));
    last_heard_ = Clock::now();
    if (socket_.got_text()) {
      events_.text(beast::buffers_to_string(buffer_.data()));
    } else {
      TESSARIN_DEBUG("Ignored a binary frame from the backend.", {"bytes", buffer_.size()});
    }
    buffer_.consume(buffer_.size());
    read_next();
  }

  // error::closed means the peer's close frame arrived. A close frame with no code leaves
  // reason.code at none and gives CloseMessageWithoutFrame; otherwise the peer's reason text,
  // possibly empty, becomes the message.
  Error read_error(const beast::error_code& code) const {
    if (code != websocket::error::closed) return connection_error(code);
    const websocket::close_reason& reason = socket_.reason();
    if (reason.code == websocket::close_code::none) return Error::other("CloseMessageWithoutFrame");
    return Error::other(std::string(reason.reason.data(), reason.reason.size()));
  }

  void write_next() {
    writing_ = true;
    socket_.text(true);
    // The buffer points into outbox_.front(); push_back on a deque keeps references to existing
    // elements valid, and the element is popped only in on_write.
    socket_.async_write(asio::buffer(outbox_.front()),
                        [self = this->shared_from_this()](const beast::error_code& code, std::size_t) {
                          self->on_write(code);
                        });
  }

  void on_write(const beast::error_code& code) {
    // Cleared before the finished_ check so the flag never stays set after a failed or dropped
    // write.
    writing_ = false;
    if (finished_) return;
    if (code) return finish(connection_error(code));
    outbox_.pop_front();
    if (!outbox_.empty()) write_next();
  }

  // Drops queued frames, stops the timer and any lookup, and closes the TCP socket without a
  // WebSocket close frame; pending reads and writes then fail and return at their finished_
  // checks. closed is called last, once.
  void finish(Error error) {
    if (finished_) return;
    finished_ = true;
    outbox_.clear();
    silence_timer_.cancel();
    resolver_.cancel();
    beast::error_code ignored;
    tcp_layer().socket().close(ignored);
    events_.closed(std::move(error));
  }

  Address address_;
  std::string client_id_;
  WebSocketEvents events_;
  Timings timings_;
  tcp::resolver resolver_;
  websocket::stream<Stream> socket_;
  asio::steady_timer silence_timer_;
  websocket::response_type response_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  // Refreshed by the handshake, every message and every control frame; read by the silence check.
  Clock::time_point last_heard_ = Clock::now();
  bool open_ = false;
  bool writing_ = false;
  bool finished_ = false;
};

// Fails at once, on the socket's thread like every other report.
class Refused final : public Connection, public std::enable_shared_from_this<Refused> {
 public:
  // Holds an error from prepare and reports it once the io thread runs.
  Refused(asio::io_context& io, Error error, WebSocketEvents events)
      : io_(io), error_(std::move(error)), events_(std::move(events)) {}

  void start() override {
    // Posting makes closed arrive on the socket's thread after open has returned, not on the
    // caller's.
    asio::post(io_, [self = shared_from_this()] { self->events_.closed(std::move(self->error_)); });
  }
  void send(std::string) override {}

 private:
  asio::io_context& io_;
  Error error_;
  WebSocketEvents events_;
};

// Refusing SSLv2, SSLv3, TLS 1.0 and 1.1 leaves TLS 1.2 and later.
ssl::context make_tls_context() {
  ssl::context context(ssl::context::tls_client);
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  beast::error_code ignored;
  // Without a readable store no certificate verifies, which fails the handshake clearly.
  context.set_default_verify_paths(ignored);
  return context;
}

// An empty path adds nothing; a given file adds its authorities to the default store.
Result<void> trust_also(ssl::context& context, const std::filesystem::path& ca_file) {
  if (ca_file.empty()) return {};
  beast::error_code error;
  context.load_verify_file(ca_file.string(), error);
  if (error)
    return Error::other(error.message())
        .context("Could not read the file of trusted authorities.")
        .context("WebsocketConnectionError");
  return {};
}

// The first error of the steps that precede connecting.
Result<Address> prepare(const std::string& url, const std::string& client_id, ssl::context& tls,
                        const std::filesystem::path& test_trusted_ca_file) {
  // The URL is checked first, so its error wins when several steps would fail.
  Address address = TRY(parse_address(url));
  TRY(check_client_id(client_id));
  TRY(trust_also(tls, test_trusted_ca_file));
  return address;
}

}  // namespace

// Field order matters: io is declared first and so destroyed last, after the connection and the
// thread.
struct WebSocket::Runner {
  asio::io_context io{1};
  ssl::context tls = make_tls_context();
  std::shared_ptr<Connection> connection;
  std::thread thread;

  ~Runner() {
    // Stopping io drops pending handlers without running them, so finish, and with it closed,
    // never runs on destruction.
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

std::unique_ptr<WebSocket> WebSocket::open(const std::string& url, const std::string& client_id,
                                           WebSocketEvents events, Timings timings,
                                           const std::filesystem::path& test_trusted_ca_file) {
  auto runner = std::make_unique<Runner>();
  Result<Address> address = prepare(url, client_id, runner->tls, test_trusted_ca_file);
  if (!address) {
    runner->connection =
        std::make_shared<Refused>(runner->io, std::move(address.error()), std::move(events));
  } else if (address->secure) {
    runner->connection = std::make_shared<Session<ssl::stream<beast::tcp_stream>>>(
        runner->io, std::move(*address), client_id, std::move(events), timings, runner->tls);
  } else {
    runner->connection = std::make_shared<Session<beast::tcp_stream>>(
        runner->io, std::move(*address), client_id, std::move(events), timings);
  }
  // Queued before the thread starts so io.run finds work; run on an io_context with no work
  // returns at once.
  runner->connection->start();
  // The raw pointer stays valid because ~Runner joins the thread before io is destroyed.
  runner->thread = std::thread([io = &runner->io] {
    runtime::thread_name::set("backend-socket");
    io->run();
  });
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<WebSocket>(new WebSocket(std::move(runner)));
}

WebSocket::WebSocket(std::unique_ptr<Runner> runner) : runner_(std::move(runner)) {}

WebSocket::~WebSocket() = default;

void WebSocket::send(std::string text) {
  // Copying the shared_ptr keeps the connection alive until the posted call has run.
  asio::post(runner_->io, [connection = runner_->connection, text = std::move(text)]() mutable {
    connection->send(std::move(text));
  });
}

}  // namespace tessarin::convex
