/*
 * Implements a blocking HTTP client on libcurl's easy interface, plus form encoding and status
 * text. `send` initialises libcurl once and builds a header list. It points curl's body and header
 * callbacks at the response being filled, runs the transfer and turns curl's outcome into a
 * Result. The callbacks never let an exception reach curl; they signal failure by taking no bytes,
 * and a flag on the body sink tells a size overrun apart from other failures. An optional stop
 * token is polled through curl's progress callback.
 */
#include "http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "text.hpp"

namespace tessarin::http {
namespace {

// These deleters let unique_ptr own curl handles, header lists and strings allocated by curl.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct ReasonPhrase {
  int status;
  std::string_view phrase;
};

// The IANA HTTP status code registry's phrases.
constexpr std::array kReasonPhrases{
    ReasonPhrase{100, "Continue"},
    ReasonPhrase{101, "Switching Protocols"},
    ReasonPhrase{102, "Processing"},
    ReasonPhrase{103, "Early Hints"},
    ReasonPhrase{200, "OK"},
    ReasonPhrase{201, "Created"},
    ReasonPhrase{202, "Accepted"},
    ReasonPhrase{203, "Non-Authoritative Information"},
    ReasonPhrase{204, "No Content"},
    ReasonPhrase{205, "Reset Content"},
    ReasonPhrase{206, "Partial Content"},
    ReasonPhrase{207, "Multi-Status"},
    ReasonPhrase{208, "Already Reported"},
    ReasonPhrase{226, "IM Used"},
    ReasonPhrase{300, "Multiple Choices"},
    ReasonPhrase{301, "Moved Permanently"},
    ReasonPhrase{302, "Found"},
    ReasonPhrase{303, "See Other"},
    ReasonPhrase{304, "Not Modified"},
    ReasonPhrase{305, "Use Proxy"},
    ReasonPhrase{307, "Temporary Redirect"},
    ReasonPhrase{308, "Permanent Redirect"},
    ReasonPhrase{400, "Bad Request"},
    ReasonPhrase{401, "Unauthorized"},
    ReasonPhrase{402, "Payment Required"},
    ReasonPhrase{403, "Forbidden"},
    ReasonPhrase{404, "Not Found"},
    ReasonPhrase{405, "Method Not Allowed"},
    ReasonPhrase{406, "Not Acceptable"},
    ReasonPhrase{407, "Proxy Authentication Required"},
    ReasonPhrase{408, "Request Timeout"},
    ReasonPhrase{409, "Conflict"},
    ReasonPhrase{410, "Gone"},
    ReasonPhrase{411, "Length Required"},
    ReasonPhrase{412, "Precondition Failed"},
    ReasonPhrase{413, "Content Too Large"},
    ReasonPhrase{414, "URI Too Long"},
    ReasonPhrase{415, "Unsupported Media Type"},
    ReasonPhrase{416, "Range Not Satisfiable"},
    ReasonPhrase{417, "Expectation Failed"},
    ReasonPhrase{421, "Misdirected Request"},
    ReasonPhrase{422, "Unprocessable Content"},
    ReasonPhrase{423, "Locked"},
    ReasonPhrase{424, "Failed Dependency"},
    ReasonPhrase{425, "Too Early"},
    ReasonPhrase{426, "Upgrade Required"},
    ReasonPhrase{428, "Precondition Required"},
    ReasonPhrase{429, "Too Many Requests"},
    ReasonPhrase{431, "Request Header Fields Too Large"},
    ReasonPhrase{451, "Unavailable For Legal Reasons"},
    ReasonPhrase{500, "Internal Server Error"},
    ReasonPhrase{501, "Not Implemented"},
    ReasonPhrase{502, "Bad Gateway"},
    ReasonPhrase{503, "Service Unavailable"},
    ReasonPhrase{504, "Gateway Timeout"},
    ReasonPhrase{505, "HTTP Version Not Supported"},
    ReasonPhrase{506, "Variant Also Negotiates"},
    ReasonPhrase{507, "Insufficient Storage"},
    ReasonPhrase{508, "Loop Detected"},
    ReasonPhrase{510, "Not Extended"},
    ReasonPhrase{511, "Network Authentication Required"},
};

// The static local runs curl_global_init at most once, with the language guaranteeing thread-safe
// initialisation. A failed code is kept, so every later call returns the same error.
Result<void> global_init() {
  // Once per process; libcurl's global state must exist before the first handle.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK)
    return Error(ErrorKind::Http,
                 fmt::format("The HTTP client could not start: {}.", curl_easy_strerror(code)));
  return {};
}

// No exception may unwind through libcurl: one that a callback meets (out of memory) takes
// nothing, which makes curl fail the transfer.
template <class Target, void (*Take)(Target&, std::string_view)>
std::size_t take_bytes(char* data, std::size_t size, std::size_t count, void* target) noexcept {
  try {
    // size times count is the byte count curl offers. Returning it takes every byte, while
    // returning 0 makes curl abort the transfer with a write error.
    Take(*static_cast<Target*>(target), std::string_view(data, size * count));
    return size * count;
  } catch (...) {
    return 0;
  }
}

// Where the reply's body goes, and how much of it may come.
struct BodySink {
  // The response whose body grows; it must outlive the transfer.
  Response& response;
  // The largest total body accepted, in bytes.
  std::size_t limit;
  // Set when a chunk would pass the limit, so that send can report the length instead of curl's
  // write error.
  bool too_long = false;
};

void append_body(BodySink& sink, std::string_view bytes) {
  // Comparing with the room left, rather than adding sizes, cannot overflow because the body never
  // exceeds the limit. With limit 100, a 90-byte body and a 20-byte chunk, 20 > 10, so the
  // transfer stops.
  if (bytes.size() > sink.limit - sink.response.body.size()) {
    sink.too_long = true;
    // take_bytes catches this exception and returns 0.
    throw std::length_error("reply body over its limit");
  }
  sink.response.body.append(bytes);
}

int stop_transfer(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  // A non-zero return from the progress callback aborts the transfer with
  // CURLE_ABORTED_BY_CALLBACK.
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// curl hands over every header line of every reply, interim ones (100 Continue) included:
// a status line starts the headers afresh so that only the final reply's remain.
void append_header(Response& response, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    response.headers.clear();
    return;
  }
  // Lines without a colon, such as the blank line that ends a header block, are dropped. The name
  // is kept as sent, and the value is passed through trim_whitespace.
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    response.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trim_whitespace(line.substr(colon + 1))));
}

// Rejects an empty name, a colon in the name, and CR, LF or NUL anywhere. Any of these could split
// one header into more lines or cut it short.
bool valid_header(const std::pair<std::string, std::string>& header) {
  const auto& [name, value] = header;
  const auto breaks_line = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  return !name.empty() && name.find(':') == std::string::npos &&
         std::none_of(name.begin(), name.end(), breaks_line) &&
         std::none_of(value.begin(), value.end(), breaks_line);
}

Result<HeaderList> header_list(const Headers& headers) {
  HeaderList list;
  // curl_slist_append returns the list's head, or null on failure, in which case the old list
  // stays owned by `list`. On success the old head is released before the new one is adopted, so
  // the shared nodes are never freed twice.
  const auto add = [&](const std::string& line) -> Result<void> {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) return Error(ErrorKind::Http, "The HTTP request could not be built.");
    list.release();
    list.reset(extended);
    return {};
  };
  for (const auto& header : headers) {
    if (!valid_header(header))
      return Error(ErrorKind::Http,
                   fmt::format("The HTTP header {} is not valid.", debug_quote(header.first)));
    TRY(add(fmt::format("{}: {}", header.first, header.second)));
  }
  // A body is sent at once instead of after a "100 Continue" that some servers never send.
  TRY(add("Expect:"));
  return list;
}

// curl opens its connection without close-on-exec: a process started during the exchange
// would keep the connection open.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) noexcept {
  // Adding SOCK_CLOEXEC to the socket type sets the flag at creation, leaving no window in which a
  // child could inherit the socket.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

Error transfer_error(CURL* handle, CURLcode code, const char* detail) {
  // curl's detail buffer is preferred over its generic text. Trailing newlines and full stops are
  // stripped so the message ends with exactly one full stop: "Could not resolve host: x\n" becomes
  // "The HTTP request failed: Could not resolve host: x.".
  std::string_view text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '.')) text.remove_suffix(1);
  const std::string message = fmt::format("The HTTP request failed: {}.", text);
  long os_error = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
  // When curl recorded an OS errno, it becomes the Io root with the HTTP message as outer context,
  // so has_io can still match the condition.
  if (os_error != 0)
    return Error::from_errno(static_cast<int>(os_error)).context(ErrorKind::Http, message);
  return Error(ErrorKind::Http, message);
}

// Every byte outside the unreserved characters as %XX, which every form decoder reads back.
void append_escaped(std::string& out, std::string_view text) {
  // curl measures the text with strlen when given the length 0, and takes an int.
  if (text.empty()) return;
  // Text too long for curl's int length is refused with an exception that leaves form_body.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("form field too long");
  const std::unique_ptr<char, CurlFree> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  // curl_easy_escape returns null when it cannot allocate, which is reported as bad_alloc.
  if (!escaped) throw std::bad_alloc();
  out += escaped.get();
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  // Returns the first header whose name matches ignoring ASCII case. The view points into
  // `headers` and lives only as long as the response.
  for (const auto& [key, value] : headers)
    if (equal_ignoring_ascii_case(key, name)) return value;
  return std::nullopt;
}

Result<Response> send(const Request& request, const Transfer& transfer) {
  TRY(global_init());
  // Each call uses a fresh easy handle, so after global set-up no curl state is shared between
  // requests.
  Easy handle(curl_easy_init());
  if (!handle) return Error(ErrorKind::Http, "The HTTP client could not start.");
  // An invalid header fails the call here, before any network work.
  const HeaderList headers = TRY(header_list(request.headers));

  Response response;
  BodySink body{response, transfer.max_body_bytes};
  // curl writes its detail message into this buffer. Zero-filling it lets transfer_error tell when
  // curl left no detail.
  char detail[CURL_ERROR_SIZE] = {};
  CURL* easy = handle.get();
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Limits the transfer to the http and https schemes.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Signals would reach whichever thread runs the request; time-outs then rely on polling.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  // In curl a timeout of 0 ms means no time limit.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, (take_bytes<BodySink, append_body>));
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, (take_bytes<Response, append_header>));
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response);
  if (request.method == Method::Post) {
    // The size is set explicitly, so a body containing zero bytes is sent whole. curl does not
    // copy POSTFIELDS, so request.body must stay unchanged until perform returns.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  }

  // The progress callback is installed only when the token can be stopped; NOPROGRESS must be 0
  // for curl to call it.
  if (transfer.stop.stop_possible()) {
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, stop_transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer.stop);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = curl_easy_perform(easy);
  // The overrun is checked before the code, because an overrun also ends curl with a write error
  // that would otherwise be reported in its place.
  if (body.too_long)
    return Error(ErrorKind::Http,
                 fmt::format("The HTTP reply is longer than {} bytes.", transfer.max_body_bytes));
  // Only the progress callback aborts with this code, so it means the stop token fired.
  if (code == CURLE_ABORTED_BY_CALLBACK)
    return Error(ErrorKind::Http, "The HTTP request was stopped.");
  if (code != CURLE_OK) return transfer_error(easy, code, detail);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // Every status counts as a success here; callers decide which statuses are failures.
  response.status = static_cast<int>(status);
  return response;
}

// Fields become name=value joined with &, each part escaped: {a, "x y"} and {b, "1"} give
// "a=x%20y&b=1", and an empty value gives "a=".
std::string form_body(std::initializer_list<FormField> fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    append_escaped(body, name);
    body += '=';
    append_escaped(body, value);
  }
  return body;
}

std::string status_text(int status) {
  // Unknown codes still carry their number: 404 gives "404 Not Found" and 599 gives "599 <unknown
  // status code>".
  const auto* known = std::ranges::find(kReasonPhrases, status, &ReasonPhrase::status);
  if (known == kReasonPhrases.end()) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, known->phrase);
}

}  // namespace tessarin::http
