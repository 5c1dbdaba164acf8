#include "convex/client.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "convex/function_path.hpp"
#include "convex/messages.hpp"
#include "convex/sync_address.hpp"
#include "convex/web_socket.hpp"
#include "diagnostics/log.hpp"
#include "json.hpp"
#include "runtime/thread_name.hpp"
#include "uuid.hpp"

namespace tessarin::convex {
namespace {

constexpr diagnostics::Module kLogModule{"tessarin::convex::client"};

constexpr const char* kClientMessageTypes[] = {"Connect",      "ModifyQuerySet", "Mutation",
                                               "Action",       "Authenticate",   "Event"};
constexpr const char* kServerMessageTypes[] = {"Transition",     "TransitionChunk",
                                               "MutationResponse", "ActionResponse",
                                               "AuthError",      "FatalError", "Ping"};
static_assert(std::size(kClientMessageTypes) == std::variant_size_v<ClientMessage>);
static_assert(std::size(kServerMessageTypes) == std::variant_size_v<ServerMessage>);

std::string show(const StateVersion& version) {
  return fmt::format("{{querySet: {}, identity: {}, ts: {}}}", version.query_set,
                     version.identity, version.ts.value);
}

void log_lines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) TESSARIN_DEBUG("Backend function log.", {"line", line});
}

}  // namespace

namespace detail {

// Items handed from one thread to another until the channel ends; items queued before the
// end are still taken, then the end's error.
template <class T>
class Channel {
 public:
  bool push(T item) {
    {
      const std::lock_guard lock(mutex_);
      if (ended_) return false;
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
    return true;
  }

  void end(Error error) {
    {
      const std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_.emplace(std::move(error));
    }
    changed_.notify_all();
  }

  // Nothing when `limit` passes first.
  std::optional<Result<T>> pop_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return !items_.empty() || ended_; }))
      return std::nullopt;
    return take();
  }

  // A token that can never be stopped: the wait ends only with an item or the end.
  Result<T> pop() { return *pop(std::stop_token{}); }

  // Nothing when stop is requested first.
  std::optional<Result<T>> pop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return !items_.empty() || ended_; })) return std::nullopt;
    return take();
  }

 private:
  Result<T> take() {
    if (items_.empty()) return *ended_;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;  // any: its waits can also wake on a stop request
  std::deque<T> items_;
  std::optional<Error> ended_;
};

struct Feed : Channel<FunctionOutcome> {
  QueryId query_id = 0;  // the worker's alone
};

struct Subscribe {
  FunctionPath path;
  BackendValue::Object args;
  std::shared_ptr<Feed> feed;
};
struct Unsubscribe {
  std::shared_ptr<Feed> feed;
};
struct Call {
  RequestKind kind;
  FunctionPath path;
  BackendValue::Object args;
  std::shared_ptr<Channel<FunctionOutcome>> reply;
};
// The caller of a mutation or action stopped waiting for it.
struct Abandon {
  std::shared_ptr<Channel<FunctionOutcome>> reply;
};
struct InstallTokenCallback {
  TokenCallback callback;
};
// Events of the socket, tagged with the connection they come from: events of a connection
// that the worker already left may still wait in the inbox.
struct Opened {
  std::uint64_t connection;
};
struct Frame {
  std::uint64_t connection;
  std::string text;
};
struct SocketClosed {
  std::uint64_t connection;
  Error error;
};
struct Stop {};

using Command = std::variant<Subscribe, Unsubscribe, Call, Abandon, InstallTokenCallback, Opened,
                             Frame, SocketClosed, Stop>;

struct Inbox : Channel<Command> {};

namespace {

using Clock = std::chrono::steady_clock;

std::string show_delay(std::chrono::nanoseconds delay) {
  return fmt::format("{:.3f}ms", std::chrono::duration<double, std::milli>(delay).count());
}

ClientMessage call_message(RequestKind kind, FunctionCall call) {
  if (kind == RequestKind::Mutation) return Mutation{std::move(call)};
  return Action{std::move(call)};
}

// Owns every piece of protocol state; runs on a thread of its own and takes the commands
// of the handles and the socket one at a time. It also runs the connection cycle: after a
// failure it re-synchronises at once and reconnects once the backoff delay has passed.
class Worker {
 public:
  Worker(std::string url, std::string client_id, ClientOptions options,
         std::shared_ptr<Inbox> inbox)
      : url_(std::move(url)),
        client_id_(std::move(client_id)),
        timings_(options.timings),
        random_(options.random ? std::move(options.random) : system_random_source()),
        test_trusted_ca_file_(std::move(options.test_trusted_ca_file)),
        inbox_(std::move(inbox)) {}

  void run() {
    connect();
    while (!stopped_) {
      std::optional<Result<Command>> command = next_command();
      if (!command) {
        connect();
        continue;
      }
      if (!*command) return;
      std::visit([this](auto& item) { handle(std::move(item)); }, **command);
    }
  }

 private:
  struct Query {
    std::string key;
    AddQuery add;  // sent again on every re-synchronisation
    std::optional<FunctionOutcome> result;
    std::vector<std::shared_ptr<Feed>> feeds;
  };

  struct Request {
    RequestKind kind;
    FunctionCall call;
    std::shared_ptr<Channel<FunctionOutcome>> reply;
    // Handed to the current connection: once that connection opened, it may have gone out.
    bool sent = false;
    // A mutation's outcome held back until a Transition reaches its timestamp.
    std::optional<std::pair<Timestamp, FunctionOutcome>> held;
  };

  // Nothing when the reconnection delay has passed.
  std::optional<Result<Command>> next_command() {
    if (!reconnect_at_) return inbox_->pop();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*reconnect_at_ - Clock::now());
    return inbox_->pop_for(std::max(left, std::chrono::milliseconds(0)));
  }

  void connect() {
    reconnect_at_.reset();
    TESSARIN_DEBUG(fmt::format("trying to {}", attempted_ ? "reconnect" : "connect"));
    attempted_ = true;
    opened_ = false;
    const std::uint64_t connection = ++connection_serial_;
    socket_ = WebSocket::open(url_, client_id_, socket_events(connection), timings_,
                              test_trusted_ca_file_);
    send(Connect{.session_id = session_id_,
                 .connection_count = connection_count_,
                 .last_close_reason = last_close_reason_,
                 .max_observed_timestamp = max_observed_,
                 .client_ts = 0});
    for (ClientMessage& message : std::exchange(outbox_, {})) send(std::move(message));
  }

  WebSocketEvents socket_events(std::uint64_t connection) const {
    return WebSocketEvents{
        .opened = [inbox = inbox_, connection] { inbox->push(Opened{connection}); },
        .text = [inbox = inbox_, connection](std::string text) {
          inbox->push(Frame{connection, std::move(text)});
        },
        .closed = [inbox = inbox_, connection](Error error) {
          inbox->push(SocketClosed{connection, std::move(error)});
        },
    };
  }

  // Goes to the socket, or waits for the next connection. Only the message's type and size
  // are logged: an Authenticate carries the access token.
  void send(ClientMessage message) {
    if (!socket_) {
      outbox_.push_back(std::move(message));
      return;
    }
    if (const Action* action = std::get_if<Action>(&message))
      requests_.at(action->call.request_id).sent = true;
    std::string text = write_client_message(message);
    TESSARIN_DEBUG("Sending a message to the backend.",
                   {"type", kClientMessageTypes[message.index()]}, {"bytes", text.size()});
    socket_->send(std::move(text));
  }

  void handle(Subscribe subscribe) {
    const std::string key = query_key(subscribe.path, subscribe.args);
    if (const auto known = query_ids_.find(key); known != query_ids_.end()) {
      Query& query = queries_.at(known->second);
      subscribe.feed->query_id = known->second;
      if (query.result) subscribe.feed->push(*query.result);
      query.feeds.push_back(std::move(subscribe.feed));
      return;
    }
    const QueryId id = next_query_id_++;
    subscribe.feed->query_id = id;
    AddQuery add{id, std::move(subscribe.path.udf_path), std::move(subscribe.args)};
    queries_.emplace(id, Query{.key = key, .add = add, .result = {}, .feeds = {std::move(subscribe.feed)}});
    query_ids_.emplace(key, id);
    modify_query_set(std::move(add));
  }

  void handle(Unsubscribe unsubscribe) {
    const auto found = queries_.find(unsubscribe.feed->query_id);
    if (found == queries_.end()) return;
    std::erase(found->second.feeds, unsubscribe.feed);
    if (!found->second.feeds.empty()) return;
    query_ids_.erase(found->second.key);
    queries_.erase(found);
    modify_query_set(RemoveQuery{unsubscribe.feed->query_id});
  }

  void modify_query_set(QuerySetModification modification) {
    send(ModifyQuerySet{.base_version = query_set_version_,
                        .new_version = query_set_version_ + 1,
                        .modifications = {std::move(modification)}});
    ++query_set_version_;
  }

  void handle(Call call) {
    const RequestId id = next_request_id_++;
    FunctionCall message{id, std::move(call.path.udf_path), std::move(call.args)};
    requests_.emplace(id, Request{.kind = call.kind, .call = message, .reply = call.reply, .sent = false, .held = {}});
    send(call_message(call.kind, std::move(message)));
  }

  // Forgotten, so that it is not sent again after a reconnection; one still waiting for a
  // connection never goes out. A late response finds no request and is ignored.
  void handle(Abandon abandon) {
    const auto found = std::find_if(requests_.begin(), requests_.end(), [&](const auto& entry) {
      return entry.second.reply == abandon.reply;
    });
    if (found == requests_.end()) return;
    const RequestId id = found->first;
    requests_.erase(found);
    std::erase_if(outbox_, [id](const ClientMessage& message) {
      if (const auto* action = std::get_if<Action>(&message)) return action->call.request_id == id;
      if (const auto* mutation = std::get_if<Mutation>(&message))
        return mutation->call.request_id == id;
      return false;
    });
  }

  void handle(InstallTokenCallback install) {
    token_callback_ = std::move(install.callback);
    const Result<void> sent = authenticate(false);
    if (!sent) TESSARIN_ERROR(fmt::format("Auth token fetcher failed: {}", sent.error().chain()));
  }

  Result<void> authenticate(bool force) {
    std::string token = TRY(token_callback_(force));
    send(Authenticate{.base_version = identity_version_, .token = std::move(token)});
    ++identity_version_;
    return {};
  }

  void handle(Opened opened) {
    if (opened.connection == connection_serial_) opened_ = true;
  }

  void handle(Frame frame) {
    if (frame.connection != connection_serial_ || !socket_) return;
    const Result<json::Value> parsed = json::parse_strict(frame.text);
    if (!parsed) return fail_connection(Error::other("JsonDeserializeError"));
    Result<ServerMessage> message = read_server_message(*parsed);
    if (!message) return fail_connection(Error::other(message.error().chain()));
    backoff_failures_ = 0;
    TESSARIN_DEBUG("Received a message from the backend.",
                   {"type", kServerMessageTypes[message->index()]}, {"bytes", frame.text.size()});
    std::visit([this](auto& item) { receive(std::move(item)); }, *message);
  }

  void handle(SocketClosed closed) {
    if (closed.connection != connection_serial_ || !socket_) return;
    fail_connection(closed.error);
  }

  void handle(Stop) {
    stopped_ = true;
    inbox_->end(Error::other("The backend client has stopped."));
    socket_.reset();
    for (auto& [id, query] : queries_)
      for (const auto& feed : query.feeds) feed->end(Error::other("The backend client has stopped."));
  }

  void receive(Transition transition) {
    if (transition.start_version != version_) {
      TESSARIN_ERROR(fmt::format(
          "INTERNAL BUG: Protocol Error start_version {} is different from self.version {}",
          show(transition.start_version), show(version_)));
      return restart("StartVersionMismatch");
    }
    restarts_without_progress_ = 0;
    std::set<QueryId> changed;
    for (StateModification& modification : transition.modifications)
      std::visit([&](auto& change) { apply(std::move(change), changed); }, modification);
    version_ = transition.end_version;
    observe(version_.ts);
    for (const QueryId id : changed) publish(id);
    hand_over_visible_mutations();
  }

  template <class Change>
  void apply(Change change, std::set<QueryId>& changed) {
    const auto found = queries_.find(change.query_id);
    if constexpr (std::is_same_v<Change, QueryRemoved>) {
      if (found != queries_.end()) found->second.result.reset();
    } else {
      log_lines(change.log_lines);
      if (found == queries_.end()) return;
      found->second.result = outcome(std::move(change));
      changed.insert(change.query_id);
    }
  }

  void publish(QueryId id) {
    const Query& query = queries_.at(id);
    for (const auto& feed : query.feeds) feed->push(*query.result);
  }

  void receive(MutationResponse response) {
    Request* request = answered(response.request_id, RequestKind::Mutation);
    if (request == nullptr) return;
    log_lines(response.log_lines);
    if (response.ts) observe(*response.ts);
    // Held until queries show the mutation's effect; a plain failure changed nothing.
    const bool plain_failure = !response.success && !response.error_data;
    const std::optional<Timestamp> ts = response.ts;
    const RequestId response_id = response.request_id;
    FunctionOutcome result = outcome(std::move(response));
    if (ts && !plain_failure && version_.ts < *ts) {
      request->held.emplace(*ts, std::move(result));
      return;
    }
    finish(response_id, std::move(result));
  }

  void receive(ActionResponse response) {
    Request* request = answered(response.request_id, RequestKind::Action);
    if (request == nullptr) return;
    log_lines(response.log_lines);
    const RequestId id = response.request_id;
    finish(id, outcome(std::move(response)));
  }

  void receive(AuthError error) {
    const std::string version =
        error.base_version ? fmt::format("Some({})", *error.base_version) : "None";
    const std::string reason =
        fmt::format("AuthError: {} for identity version {}", error.error, version);
    TESSARIN_ERROR(fmt::format("{}. Restarting protocol.", reason));
    restart(reason);
  }

  void receive(FatalError error) {
    const std::string reason = fmt::format("FatalError: {}", error.error);
    TESSARIN_ERROR(fmt::format("{}. Restarting protocol.", reason));
    restart(reason);
  }

  void receive(TransitionChunk) { restart("Unexpected TransitionChunk message received"); }

  void receive(Ping) {}

  // The request a response answers; nothing when there is none or the kind differs.
  Request* answered(RequestId id, RequestKind kind) {
    const auto found = requests_.find(id);
    if (found == requests_.end() || found->second.held) {
      TESSARIN_DEBUG("Ignored a response to no waiting request.", {"requestId", id});
      return nullptr;
    }
    if (found->second.kind != kind) {
      restart("Mismatched request type from server");
      return nullptr;
    }
    return &found->second;
  }

  void finish(RequestId id, FunctionOutcome result) {
    requests_.at(id).reply->push(std::move(result));
    requests_.erase(id);
  }

  void hand_over_visible_mutations() {
    for (auto entry = requests_.begin(); entry != requests_.end();) {
      std::optional<std::pair<Timestamp, FunctionOutcome>>& held = entry->second.held;
      if (!held || held->first > version_.ts) {
        ++entry;
        continue;
      }
      entry->second.reply->push(std::move(held->second));
      entry = requests_.erase(entry);
    }
  }

  void observe(Timestamp ts) {
    if (!max_observed_ || *max_observed_ < ts) max_observed_ = ts;
  }

  // The connection failed: count it and reconnect after the backoff delay.
  void fail_connection(const Error& error) {
    const std::chrono::nanoseconds delay = backoff_delay(backoff_failures_, timings_, random_());
    ++backoff_failures_;
    ++connection_count_;
    TESSARIN_ERROR(fmt::format("Convex WebSocketWorker failed: {}. Backing off for {} and retrying.",
                               error.message(), show_delay(delay)));
    reconnect_after(error.message(), delay);
  }

  // A message of the backend ends the connection: reconnect at once, unless a message ended
  // one before with no Transition since. A reconnection may not mend what the backend objects
  // to, so repeats back off rather than hammer the backend and, through the forced refresh of
  // every re-synchronisation, the token provider.
  void restart(std::string reason) {
    std::chrono::nanoseconds delay{0};
    if (restarts_without_progress_ > 0) {
      delay = backoff_delay(restarts_without_progress_ - 1, timings_, random_());
      TESSARIN_WARN(fmt::format("The backend keeps ending the connection. Backing off for {}.",
                                show_delay(delay)));
    }
    ++restarts_without_progress_;
    reconnect_after(std::move(reason), delay);
  }

  void reconnect_after(std::string reason, std::chrono::nanoseconds delay) {
    socket_.reset();
    last_close_reason_ = std::move(reason);
    settle_requests_of_lost_connection();
    resynchronise();
    reconnect_at_ = Clock::now() + delay;
  }

  // An answered mutation ran: its caller gets the answer now. An action that may have gone
  // out fails, since the backend would run it again; the rest are sent again.
  void settle_requests_of_lost_connection() {
    for (auto entry = requests_.begin(); entry != requests_.end();) {
      Request& request = entry->second;
      if (request.held) {
        request.reply->push(std::move(request.held->second));
      } else if (request.kind == RequestKind::Action && request.sent && opened_) {
        request.reply->end(
            Error::other(last_close_reason_).context("Connection lost while action was in flight"));
      } else {
        request.sent = false;
        ++entry;
        continue;
      }
      entry = requests_.erase(entry);
    }
  }

  // Rebuilds what the next connection sends after its Connect: the messages still waiting
  // are dropped, and the authentication, every live query and every waiting request are
  // queued afresh.
  void resynchronise() {
    outbox_.clear();
    identity_version_ = 0;
    version_ = kStartVersion;
    for (auto& [id, query] : queries_) query.result.reset();
    if (token_callback_) {
      const Result<void> sent = authenticate(true);
      if (!sent)
        TESSARIN_ERROR(fmt::format(
            "Auth fetcher failed during reconnect: {}. Skipping auth for this reconnect attempt.",
            sent.error().chain()));
    }
    ModifyQuerySet all_queries{.base_version = 0, .new_version = 1, .modifications = {}};
    for (const auto& [id, query] : queries_) all_queries.modifications.emplace_back(query.add);
    send(std::move(all_queries));
    query_set_version_ = 1;
    for (const auto& [id, request] : requests_) send(call_message(request.kind, request.call));
  }

  // The protocol does not say where the state version starts; the backend's first
  // Transition on a connection starts from all zeros.
  static constexpr StateVersion kStartVersion{.query_set = 0, .identity = 0, .ts = Timestamp{0}};

  const std::string url_;
  const std::string client_id_;
  const Timings timings_;
  const RandomSource random_;
  const std::filesystem::path test_trusted_ca_file_;
  const std::shared_ptr<Inbox> inbox_;
  bool stopped_ = false;

  // The connection cycle.
  std::unique_ptr<WebSocket> socket_;
  std::uint64_t connection_serial_ = 0;  // tells the current connection's events from stale ones
  bool opened_ = false;                  // the current connection's handshake is done
  bool attempted_ = false;
  std::optional<Clock::time_point> reconnect_at_;
  std::vector<ClientMessage> outbox_;  // waits for the next connection
  std::uint32_t connection_count_ = 0;
  std::string last_close_reason_ = "InitialConnect";
  std::uint32_t backoff_failures_ = 0;
  std::uint32_t restarts_without_progress_ = 0;  // ended by a message, none since a Transition

  // One session id for every connection of the client, so that the backend recognises a
  // mutation sent again after a reconnection.
  const std::string session_id_ = uuid::v4_hyphenated();
  std::optional<Timestamp> max_observed_;
  StateVersion version_ = kStartVersion;
  QuerySetVersion query_set_version_ = 0;
  IdentityVersion identity_version_ = 0;
  QueryId next_query_id_ = 0;
  RequestId next_request_id_ = 0;
  std::map<QueryId, Query> queries_;
  std::map<std::string, QueryId, std::less<>> query_ids_;
  std::map<RequestId, Request> requests_;
  TokenCallback token_callback_;
};

}  // namespace
}  // namespace detail

// What all copies of one client share: dropping it stops the worker and waits for it.
class BackendClient::Shared {
 public:
  Shared(std::string url, std::string client_id, ClientOptions options)
      : inbox_(std::make_shared<detail::Inbox>()),
        thread_([worker = std::make_shared<detail::Worker>(std::move(url), std::move(client_id),
                                                            std::move(options), inbox_)] {
          runtime::thread_name::set("backend-worker");
          worker->run();
        }) {}

  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  ~Shared() {
    inbox_->push(detail::Stop{});
    thread_.join();
  }

  [[nodiscard]] const std::shared_ptr<detail::Inbox>& inbox() const { return inbox_; }

 private:
  std::shared_ptr<detail::Inbox> inbox_;
  std::thread thread_;
};

namespace {

Error worker_gone() {
  return Error::other("The backend connection worker is gone.");
}

}  // namespace

Error call_abandoned() {
  return Error(ErrorKind::Timeout, "The backend call was abandoned.");
}

Result<BackendClient> BackendClient::build(std::string_view deployment_address,
                                           std::string client_id, ClientOptions options) {
  std::string url = TRY(sync_url(deployment_address));
  return BackendClient(
      std::make_shared<Shared>(std::move(url), std::move(client_id), std::move(options)));
}

BackendClient::BackendClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

void BackendClient::set_token_callback(TokenCallback callback) const {
  shared_->inbox()->push(detail::InstallTokenCallback{std::move(callback)});
}

Result<QuerySubscription> BackendClient::subscribe(std::string_view path,
                                                   BackendValue::Object args) const {
  FunctionPath parsed = TRY(parse_function_path(path));
  auto feed = std::make_shared<detail::Feed>();
  if (!shared_->inbox()->push(detail::Subscribe{std::move(parsed), std::move(args), feed}))
    return worker_gone();
  return QuerySubscription(shared_->inbox(), std::move(feed));
}

Result<FunctionOutcome> BackendClient::mutation(std::string_view path, BackendValue::Object args,
                                                std::stop_token stop) const {
  return call(detail::RequestKind::Mutation, path, std::move(args), std::move(stop));
}

Result<FunctionOutcome> BackendClient::action(std::string_view path, BackendValue::Object args,
                                              std::stop_token stop) const {
  return call(detail::RequestKind::Action, path, std::move(args), std::move(stop));
}

Result<FunctionOutcome> BackendClient::call(detail::RequestKind kind, std::string_view path,
                                            BackendValue::Object args, std::stop_token stop) const {
  FunctionPath parsed = TRY(parse_function_path(path));
  auto reply = std::make_shared<detail::Channel<FunctionOutcome>>();
  if (!shared_->inbox()->push(detail::Call{kind, std::move(parsed), std::move(args), reply}))
    return worker_gone();
  if (std::optional<Result<FunctionOutcome>> outcome = reply->pop(std::move(stop)))
    return std::move(*outcome);
  shared_->inbox()->push(detail::Abandon{std::move(reply)});
  return call_abandoned();
}

QuerySubscription::QuerySubscription(std::shared_ptr<detail::Inbox> inbox,
                                     std::shared_ptr<detail::Feed> feed)
    : inbox_(std::move(inbox)), feed_(std::move(feed)) {}

QuerySubscription& QuerySubscription::operator=(QuerySubscription&& other) noexcept {
  if (this == &other) return *this;
  release();
  inbox_ = std::move(other.inbox_);
  feed_ = std::move(other.feed_);
  return *this;
}

QuerySubscription::~QuerySubscription() {
  release();
}

void QuerySubscription::release() noexcept {
  if (inbox_ && feed_) inbox_->push(detail::Unsubscribe{feed_});
}

std::optional<Result<FunctionOutcome>> QuerySubscription::next_for(
    std::chrono::milliseconds limit) {
  return feed_->pop_for(limit);
}

Result<FunctionOutcome> QuerySubscription::next(std::stop_token stop) {
  std::optional<Result<FunctionOutcome>> outcome = feed_->pop(std::move(stop));
  if (!outcome) return call_abandoned();
  return std::move(*outcome);
}

}  // namespace tessarin::convex
