/*
 * Merges two versions of an ink document so that strokes from both sides survive. Each side's
 * strokes text is parsed and normalised, the strokes are gathered under their ids with current
 * first, and a clash on one id is settled by a fixed preference. The other members go to the later
 * writer. The gathered strokes are then sorted and written back as canonical text, so the list
 * does not depend on which device merged. Strokes without an id get one hashed from their content,
 * which lets both sides name the same stroke alike.
 */
#include "syncformat/ink_union.h"

#include "syncformat/canonical_json.h"
#include "syncformat/json_number.h"
#include "syncformat/json_read.h"
#include "syncformat/merge_strategies.h"
#include "syncformat/utf16_order.h"

#include <algorithm>
#include <unordered_map>

namespace telv::syncformat {
namespace {

// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended where char is
// signed. The result ends up in stroke ids, so a changed constant or step order would give the
// same stroke a different id.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Hashes the canonical text of the stroke without `a`, `e` and `i`, so member order, drawing order
// and erasure do not change the id. The stroke must be an object, which read_ink_strokes checks
// first.
std::string derived_id(const Json& stroke) {
  Json rest = Json::object();
  for (const auto& [k, v] : stroke.get_ref<const Json::object_t&>()) {
    if (k != "a" && k != "e" && k != "i") rest.get_ref<Json::object_t&>().emplace(k, Json(v));
  }
  const std::uint64_t h = fnv1a64(canonical_json_string(rest));
  static constexpr char hex[] = "0123456789abcdef";
  std::string id(17, 'x');
  // Nibble 0, the lowest, lands at index 16 and nibble 15 at index 1, so the id is `x` followed by
  // the hash with its highest digit first.
  for (int i = 0; i < 16; ++i) id[static_cast<std::size_t>(16 - i)] = hex[(h >> (4 * i)) & 0xF];
  return id;
}

bool is_erased(const Json& stroke) {
  const Json* e = json_member(stroke, "e");
  return e != nullptr && e->is_number();
}

// Which of two strokes with one id stays: `first` was gathered earlier.
const Json& decide(const Json& first, const Json& second) {
  const bool ef = is_erased(first), es = is_erased(second);
  // An erased stroke beats a live one whatever else they hold, so an old copy cannot bring it
  // back.
  if (ef != es) return ef ? first : second;
  if (ef) {
    // Of two erasures the larger `e` stays: 200 beats 100, whichever side holds it.
    const int c = compare_json_numbers(*json_member(first, "e"), *json_member(second, "e"));
    if (c != 0) return c > 0 ? first : second;
  }
  // The last resort is the greater canonical text, which picks the same stroke when the sides are
  // swapped. Equal texts keep `first`.
  return cmp_utf16(canonical_json_string(second), canonical_json_string(first)) > 0 ? second : first;
}

common::Result<std::vector<Json>, std::string> strokes_of(const Json& doc) {
  const Json* s = json_member(doc, "strokesJson");
  if (s == nullptr || !s->is_string()) return std::vector<Json>{};
  return read_ink_strokes(std::string_view(s->get_ref<const Json::string_t&>()));
}

}  // namespace

std::string stroke_id(const Json& stroke) {
  const Json* i = json_member(stroke, "i");
  return i != nullptr && i->is_string() ? i->get<std::string>() : std::string();
}

std::int64_t stroke_order(const Json& stroke) {
  const Json* a = json_member(stroke, "a");
  return a != nullptr ? json_number_to_i64(*a, 0).value_or(0) : 0;
}

common::Result<std::vector<Json>, std::string> read_ink_strokes(std::optional<std::string_view> text) {
  std::vector<Json> out;
  if (!text || text->empty()) return out;
  auto parsed = repair_lone_surrogates(*text);
  // Only a limit refusal is an error; bad grammar falls through to the empty list below.
  if (!parsed && parsed.error().over_limit) return common::fail("strokesJson: " + parsed.error().message);
  if (!parsed || !parsed->is_array()) return out;
  std::unordered_map<std::string, int> derived_seen;
  for (const auto& stroke : *parsed) {
    if (!stroke.is_object()) continue;
    std::string id;
    const Json* given = json_member(stroke, "i");
    if (given != nullptr && given->is_string() && !given->get_ref<const Json::string_t&>().empty()) {
      id = given->get<std::string>();
    } else {
      id = derived_id(stroke);
      // Identical strokes without ids are told apart by their position among their equals: the
      // first keeps the bare hash, the next get `-1` and `-2`. Without the suffix the union would
      // fold them into one.
      const int n = derived_seen[id]++;
      if (n > 0) id += "-" + std::to_string(n);
    }
    // A member `e` that is not a number leaves the stroke live, with its content intact.
    if (const Json* e = json_member(stroke, "e"); e != nullptr && e->is_number()) {
      Json erased = Json::object();
      erased["i"] = std::move(id);
      erased["e"] = json_number_to_i64(*e, 0).value_or(0);
      out.push_back(std::move(erased));
    } else {
      Json kept = stroke;
      kept["i"] = std::move(id);
      out.push_back(std::move(kept));
    }
  }
  return out;
}

common::Result<Json, std::string> ink_union(const Json& a, const Json& b) {
  auto odd = [](const Json& d) {
    const Json* s = json_member(d, "strokesJson");
    return s != nullptr && !s->is_string() && !s->is_null();
  };
  // A strokes member that is neither text nor null cannot be united, so the whole document goes to
  // the later writer.
  if (odd(a) || odd(b)) return last_writer_wins(a, b, "updatedAt");

  // The filter leaves the strokes text out of the tie-break on equal `updatedAt`, since that text
  // is rebuilt below anyway.
  Json base = last_writer_wins(a, b, "updatedAt", [](std::string_view k) { return k != "strokesJson"; });

  std::vector<Json> gathered;
  std::unordered_map<std::string, std::size_t> by_id;
  for (const Json* doc : {&a, &b}) {
    auto strokes = strokes_of(*doc);
    if (!strokes) return common::fail("mergeRow(handoutInk): " + strokes.error());
    for (auto& stroke : *strokes) {
      std::string id = stroke_id(stroke);
      // The size before the push is the index the stroke will have if its id is new. Two strokes
      // with one id inside the same document meet here as well.
      const auto [it, fresh] = by_id.try_emplace(std::move(id), gathered.size());
      if (fresh) {
        gathered.push_back(std::move(stroke));
      } else {
        Json& held = gathered[it->second];
        // decide returns a reference to one of its arguments, so comparing addresses tells which
        // one won without comparing content.
        if (&decide(held, stroke) != &held) held = std::move(stroke);
      }
    }
  }

  struct Keyed {
    std::int64_t order;
    std::string id;
    const Json* stroke;
  };
  std::vector<Keyed> live, erased;
  // The pointers refer into `gathered`, which must not grow or be reordered from here on.
  for (const auto& s : gathered) (is_erased(s) ? erased : live).push_back({stroke_order(s), stroke_id(s), &s});
  // Ids are unique after gathering, so order and then id leaves no ties and the list comes out the
  // same for either merge direction.
  std::sort(live.begin(), live.end(), [](const Keyed& x, const Keyed& y) {
    if (x.order != y.order) return x.order < y.order;
    return cmp_utf16(x.id, y.id) < 0;
  });
  // Erased strokes were reduced to {i, e} and have no `a` left, so the id alone orders them.
  std::sort(erased.begin(), erased.end(), [](const Keyed& x, const Keyed& y) { return cmp_utf16(x.id, y.id) < 0; });
  Json list = Json::array();
  for (const auto& k : live) list.push_back(*k.stroke);
  for (const auto& k : erased) list.push_back(*k.stroke);

  // When the winning version is not an object there is nowhere to write the strokes, and it is
  // returned as it is.
  if (base.is_object()) {
    base["strokesJson"] = canonical_json_string(list);
    base["updatedAt"] = later_field_value(a, b, "updatedAt");
  }
  return base;
}

}  // namespace telv::syncformat
