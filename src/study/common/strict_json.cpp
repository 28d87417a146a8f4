/*
 * Parses JSON text into a DOM through nlohmann's SAX events, so that a fault can stop the parse
 * midway. The parser calls StrictBuilder for each event; put() places the value and open() also
 * makes it the container that later values go into. A handler that returns false ends the parse,
 * and the reason kept in the builder becomes the failure text.
 */
#include "study/common/strict_json.h"

#include <fmt/format.h>

#include <vector>

namespace telv::study {
namespace {

// Builds the value like nlohmann's own DOM builder, but stops at a repeated key or too deep a
// nesting, keeping the reason.
class StrictBuilder final : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(Json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() override { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool v) override { return put(Json(v)) != nullptr; }
  bool number_integer(number_integer_t v) override { return put(Json(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)) != nullptr; }
  bool string(string_t& v) override { return put(Json(std::move(v))) != nullptr; }
  bool binary(binary_t&) override { return fault("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    Json& obj = *stack_.back();
    // Checked before any value is stored, since put() assigns through operator[] and would
    // silently replace the earlier one.
    if (obj.contains(k)) return fault(fmt::format("duplicate field `{}`", k));
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fault(ex.what());
  }

  const std::string& error() const { return error_; }

 private:
  // Places a value where the parser is: the root, the end of an array or the pending key.
  Json* put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // The pending key is used up here, before a nested object can overwrite it with its own keys.
    return &(parent[pending_key_] = std::move(v));
  }
  bool open(Json v) {
    // The stack holds the containers already open, so with max_depth 1 "[1]" parses and "[[1]]" is
    // refused at the second bracket.
    if (stack_.size() >= max_depth_) return fault("nesting too deep");
    // The stored pointers stay valid because a container gains no further child until its open
    // child has been popped.
    stack_.push_back(put(std::move(v)));
    return true;
  }
  bool fault(std::string why) {
    // The first reason wins; a later fault does not replace it.
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  Json& root_;
  std::size_t max_depth_;
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

common::Result<Json, std::string> parse_strict_json(std::string_view text, std::size_t max_depth) {
  Json root;
  StrictBuilder builder(root, max_depth);
  bool ok = false;
  try {
    // The last argument demands that the input end after the value, so trailing text is reported
    // through parse_error.
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return common::fail(std::string(e.what()));
  }
  if (!ok) return common::fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return root;
}

}  // namespace telv::study
