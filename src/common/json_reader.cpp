/*
 * Parses JSON text through a handler that stands between nlohmann's parser and its DOM builder: an
 * event is checked first and forwarded only if it passes, so the tree grows just as far as the
 * limits allow. read_json owns the root and one handler for a single parse, then looks at the
 * stored error, then at the parser's verdict, and only then nulls objects with repeated keys. The
 * handler's stacks grow when a container starts and shrink when it ends, so their last entries
 * describe the innermost open one. json_deeper_than works apart from this, on values already
 * built.
 */
#include "common/json_reader.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <unordered_set>
#include <vector>

namespace telv::common {
namespace {

// Checks every event against the limits before nlohmann's own DOM builder sees it; returning
// false stops the parser at once, so nothing past a limit is read or built.
template <class J>
class LimitedSax {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  LimitedSax(J& root, const JsonLimits& limits) : dom_(root, /*allow_exceptions=*/false), limits_(limits) {}

  // The order of the chain matters: the value is counted, then the array index moves on, and only
  // then does the builder see it. A false from any link stops the parse.
  bool null() { return counted() && scalar() && dom_.null(); }
  bool boolean(bool v) { return counted() && scalar() && dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return counted() && scalar() && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return counted() && scalar() && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) {
    if (limits_.finite_numbers && !std::isfinite(v)) return refuse("number out of range", !members_.empty());
    return counted() && scalar() && dom_.number_float(v, s);
  }
  bool string(string_t& v) { return counted() && scalar() && dom_.string(v); }
  bool binary(binary_t& v) { return counted() && scalar() && dom_.binary(v); }

  bool start_object(std::size_t n) {
    // Only the root starts while members_ is empty, so this test has to come before open() pushes
    // a count.
    if (members_.empty()) root_is_object_ = true;
    if (!counted() || !open()) return false;
    if (tracks_keys()) keys_.emplace_back();
    enter(false);
    return dom_.start_object(n);
  }
  bool key(string_t& k) {
    // Counts keys as they are read, so a repeated key uses up a place too. With max_members 2 the
    // third key is refused before the builder gets it. The size test tells a nested object, which
    // lies in a top-level member, from the root itself.
    if (++members_.back() > limits_.max_members) {
      return refuse(fmt::format("an object has more than {} members", limits_.max_members), members_.size() > 1);
    }
    // One open container means this key belongs to the root. It stays in place while nested values
    // are read, so refuse() can name the member around them.
    if (members_.size() == 1) top_key_ = k;
    // insert() reports false for a key this object already gave. If both duplicate options are
    // set, refusing wins over voiding.
    if (tracks_keys() && !keys_.back().insert(k).second) {
      if (limits_.unique_keys) return refuse("duplicate key \"" + k + "\"", members_.size() > 1);
      void_current();
    }
    // Children opened under this key build their pointer from it, so it must be stored before the
    // value arrives.
    if (limits_.void_duplicate_objects) places_.back().key = k;
    return dom_.key(k);
  }
  bool end_object() {
    members_.pop_back();
    if (tracks_keys()) keys_.pop_back();
    leave();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (!counted() || !open()) return false;
    enter(true);
    return dom_.start_array(n);
  }
  bool end_array() {
    members_.pop_back();
    leave();
    return dom_.end_array();
  }

  // Sets every object that gave a key twice to null (void_duplicate_objects).
  void void_duplicates(J& root) const {
    // An earlier entry may have nulled a parent of this one: in {"a":1,"a":{"x":1,"x":2}} the root
    // is recorded before "/a". Indexing the nulled root by "/a" would turn it back into an object,
    // hence the contains() test.
    for (const auto& pointer : voided_) {
      if (root.contains(pointer)) root[pointer] = nullptr;
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // An error stored earlier is kept, so the first cause is the one reported.
    if (!error_) error_ = JsonReadError{false, e.what(), {}};
    return false;
  }

  std::optional<JsonReadError>& error() { return error_; }

 private:
  bool open() {
    // The size of members_ is the current depth. With max_depth 2, "[[[" opens at sizes 0 and 1
    // and is refused at size 2.
    if (members_.size() >= limits_.max_depth) {
      return refuse(fmt::format("nested deeper than {} levels", limits_.max_depth), !members_.empty());
    }
    // Arrays push a count too, though it stays 0, because the depth is read from this stack.
    members_.push_back(0);
    return true;
  }
  bool counted() {
    // With max_values 2, "[1,2]" counts the array as 1 and the first number as 2, and is refused
    // at the second number.
    if (limits_.max_values == 0 || ++values_ <= limits_.max_values) return true;
    return refuse(fmt::format("more than {} values", limits_.max_values), !members_.empty());
  }
  // `in_member`: the broken limit lies inside a member's value rather than in the root itself.
  bool refuse(std::string why, bool in_member) {
    error_ = JsonReadError{true, std::move(why), root_is_object_ && in_member ? top_key_ : std::string()};
    return false;
  }

  bool tracks_keys() const { return limits_.unique_keys || limits_.void_duplicate_objects; }

  // Where the value now being read lies, kept only to void objects with duplicate keys: for each
  // open container how its parent names it, and the key or next index within it.
  struct Place {
    typename J::json_pointer pointer;
    bool array = false;
    std::size_t next_index = 0;
    std::string key;
  };
  // Has a side effect: in an array it takes the next index and moves it on, so it must run exactly
  // once per child container. In [7,{}] scalar() moves the index to 1, the object becomes "/1" and
  // the index ends at 2.
  typename J::json_pointer child_pointer() {
    if (places_.empty()) return {};
    Place& parent = places_.back();
    return parent.array ? parent.pointer / parent.next_index++ : parent.pointer / parent.key;
  }
  // Keeps array indexes right when scalars lie between containers. It returns true only to fit
  // into the chains of the value events.
  bool scalar() {
    if (limits_.void_duplicate_objects && !places_.empty() && places_.back().array) ++places_.back().next_index;
    return true;
  }
  void enter(bool array) {
    // The pointer is computed while the parent is still the last place, before the new one is
    // pushed.
    if (limits_.void_duplicate_objects) places_.push_back(Place{child_pointer(), array, 0, {}});
  }
  void leave() {
    if (limits_.void_duplicate_objects) places_.pop_back();
  }
  void void_current() {
    // A key given three times reports the same object twice in a row, and the second report is
    // dropped here. A repeat after a nested entry may still be stored, which merely sets null
    // again.
    if (voided_.empty() || voided_.back() != places_.back().pointer) voided_.push_back(places_.back().pointer);
  }

  nlohmann::detail::json_sax_dom_parser<J> dom_;
  std::vector<Place> places_;
  std::vector<typename J::json_pointer> voided_;
  const JsonLimits& limits_;
  std::vector<std::size_t> members_;  // one count per open container
  std::size_t values_ = 0;
  std::vector<std::unordered_set<std::string>> keys_;
  bool root_is_object_ = false;
  std::string top_key_;
  std::optional<JsonReadError> error_;
};

}  // namespace

template <class J>
Result<J, JsonReadError> read_json(std::string_view text, const JsonLimits& limits) {
  J root;
  LimitedSax<J> sax(root, limits);
  bool ok = false;
  try {
    // sax_parse is strict by default: text left after the value, as in "1 2", is an error.
    ok = J::sax_parse(text.begin(), text.end(), &sax);
  } catch (const std::exception& e) {  // allocation failure, or a value the builder refuses
    return fail(JsonReadError{false, e.what(), {}});
  }
  // A refusal also leaves ok false, so the stored error is looked at first to keep its message and
  // member.
  if (sax.error()) return fail(std::move(*sax.error()));
  if (!ok) return fail(JsonReadError{false, "not JSON", {}});
  sax.void_duplicates(root);
  return root;
}

template <class J>
bool json_deeper_than(const J& value, std::size_t max_depth) {
  // Each entry pairs a value with the number of containers around it. For [[1]] and max_depth 1
  // the outer array gives 0 + 1, which passes, and the inner one 1 + 1, which is too deep.
  std::vector<std::pair<const J*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    if (depth + 1 > max_depth) return true;
    for (const auto& child : *v) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

// The templates are defined only in this source file, so a further JSON type needs its own
// instantiation here and a matching extern declaration in the header.
template bool json_deeper_than<nlohmann::json>(const nlohmann::json&, std::size_t);
template bool json_deeper_than<nlohmann::ordered_json>(const nlohmann::ordered_json&, std::size_t);
template Result<nlohmann::json, JsonReadError> read_json<nlohmann::json>(std::string_view, const JsonLimits&);
template Result<nlohmann::ordered_json, JsonReadError> read_json<nlohmann::ordered_json>(std::string_view,
                                                                                       const JsonLimits&);

}  // namespace telv::common
