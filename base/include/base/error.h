// Error values: a cause with a chain of context texts ("reading {}", "opening
// zip"). Printing with full() joins the chain outermost first with ": ".
#pragma once

#include <any>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace base {

struct Error {
  // chain[0] is the outermost context, chain.back() the root cause.
  std::vector<std::string> chain;
  // The root cause as its maker's own value (a std::error_code, the console
  // core's LoadError), where it gave one: a caller that words the failure
  // goes by it, never by the cause's text.
  std::any kind;

  Error() = default;
  explicit Error(std::string cause) { chain.push_back(std::move(cause)); }
  Error(std::string cause, std::any cause_kind) : kind(std::move(cause_kind)) { chain.push_back(std::move(cause)); }

  // The root cause's kind when it is a T.
  template <class T>
  const T* kind_as() const {
    return std::any_cast<T>(&kind);
  }

  // Wraps this error in a further context text.
  Error&& context(std::string text) && {
    chain.insert(chain.begin(), std::move(text));
    return std::move(*this);
  }
  Error& context(std::string text) & {
    chain.insert(chain.begin(), std::move(text));
    return *this;
  }

  // The outermost text alone (what "{}" shows).
  const std::string& top() const {
    static const std::string empty;
    return chain.empty() ? empty : chain.front();
  }
  // The innermost cause.
  const std::string& cause() const {
    static const std::string empty;
    return chain.empty() ? empty : chain.back();
  }
  // The whole chain joined with ": " (what "{:#}" shows).
  std::string full() const {
    std::string out;
    for (const auto& part : chain) {
      if (!out.empty()) out += ": ";
      out += part;
    }
    return out;
  }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string cause) { return std::unexpected(Error(std::move(cause))); }
inline std::unexpected<Error> fail(std::string cause, std::any kind) {
  return std::unexpected(Error(std::move(cause), std::move(kind)));
}

// Adds a context text to the error of a failed result; passes success through.
template <class T>
Result<T> with_context(Result<T> r, std::string text) {
  if (!r) return std::unexpected(std::move(r.error()).context(std::move(text)));
  return r;
}

}  // namespace base
