/*
 * Works out which library items are gone by comparing deletion times with the edits made inside
 * them. Rows are read into memory once, then linked by index into folder trees whose loops are
 * cut. From there, times flow upward: the newest edit below a folder decides whether its own
 * tombstone holds, and a dead folder then takes down what lies beneath it. The loop cut has to
 * come before the upward and downward walks, because both rely on parent chains that end. Nothing
 * is written; a database error ends the computation with that error.
 */
#include "study/library/library_liveness.h"

#include "common/saturating.h"
#include "store/connection.h"
#include "syncformat/dart_time.h"
#include "syncformat/json_read.h"
#include "syncformat/utf16_order.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace telv::study {
namespace {

using store::StoreError;
constexpr std::int64_t kNone = -1;  // a missing time compares below every stored one

// One row with the parts of its JSON that matter here. deleted() asks whether a time is present,
// not what it is, so a deletedAt of 0 still counts as deleted.
struct Item {
  std::string kind, id;
  std::optional<std::string> parent_id, folder_id;
  std::optional<std::int64_t> deleted_at, updated_at;
  bool deleted() const { return deleted_at.has_value(); }
};

// JSON null, a number and a failed read all become nothing, so a parent or folder link of the
// wrong type is treated as no link.
std::optional<std::string> text_column(const store::Statement& s, int i) {
  if (s.column_type(i) != SQLITE_TEXT) return std::nullopt;
  auto v = s.column_text(i);
  return v ? std::optional<std::string>(std::move(*v)) : std::nullopt;
}

// A number column as milliseconds, truncated toward zero and saturated; nothing otherwise.
std::optional<std::int64_t> millis_column(const store::Statement& s, int i) {
  switch (s.column_type(i)) {
    case SQLITE_INTEGER: {
      auto v = s.column_int64(i);
      return v ? std::optional<std::int64_t>(*v) : std::nullopt;
    }
    case SQLITE_FLOAT: {
      auto v = s.column_double(i);
      if (!v || !std::isfinite(*v)) return std::nullopt;
      return common::f64_to_i64(*v);
    }
    default:
      return std::nullopt;
  }
}

// Deleted rows are read as well: a tombstoned folder or deck may still turn out to be live, and
// its links are needed to pass times upward.
common::Result<std::vector<Item>, StoreError> read_items(store::Connection& conn) {
  auto s = conn.prepare_cached(
      "SELECT kind, id, json_extract(data, '$.parentId'), json_extract(data, '$.folderId'),\n"
      "json_extract(data, '$.deletedAt'), json_extract(data, '$.updatedAt')\n"
      "FROM rows WHERE kind IN ('libraryFolders', 'flashcardDecks', 'aiQuizzes')");
  if (!s) return common::fail(s.error());
  std::vector<Item> items;
  for (;;) {
    auto has = s->step();
    if (!has) return common::fail(has.error());
    if (!*has) break;
    auto kind = s->column_text(0);
    if (!kind) return common::fail(kind.error());
    auto id = s->column_text(1);
    if (!id) return common::fail(id.error());
    items.push_back(Item{std::move(*kind), std::move(*id), text_column(*s, 2), text_column(*s, 3),
                         millis_column(*s, 4), millis_column(*s, 5)});
  }
  return items;
}

// The newest update time of each deck's cards that are not deleted. Times are read as the merge
// reads them: numbers as they are, date-time text through the sync's reader; a value that reads as
// neither is no time. SQL compares a text above every number, so the texts come back apart from
// the numeric maximum and are folded in here.
common::Result<std::unordered_map<std::string, std::int64_t>, StoreError> read_deck_activity(store::Connection& conn) {
  auto s = conn.prepare_cached(
      "SELECT json_extract(data, '$.deckId') AS d,\n"
      "MAX(CASE WHEN json_type(data, '$.updatedAt') IN ('integer', 'real') THEN json_extract(data, '$.updatedAt') END),\n"
      "json_group_array(json_extract(data, '$.updatedAt')) FILTER (WHERE json_type(data, '$.updatedAt') = 'text')\n"
      "FROM rows WHERE kind = 'flashcards' AND deleted_at IS NULL AND json_type(data, '$.deckId') = 'text'\n"
      "GROUP BY d");
  if (!s) return common::fail(s.error());
  std::unordered_map<std::string, std::int64_t> activity;
  for (;;) {
    auto has = s->step();
    if (!has) return common::fail(has.error());
    if (!*has) break;
    auto deck = s->column_text(0);
    if (!deck) return common::fail(deck.error());
    std::optional<std::int64_t> newest = millis_column(*s, 1);
    // The filtered group gives "[]" when a deck has no text times, which skips the parse. With a
    // numeric maximum of 5000 and a text that reads as 7000, newest becomes 7000.
    if (auto texts = s->column_optional_text(2); texts && *texts && **texts != "[]") {
      const auto list = syncformat::parse_json(**texts);
      if (list && list->is_array()) {
        for (const auto& t : *list) {
          if (auto ms = syncformat::dart_time_millis(t)) newest = std::max(newest.value_or(*ms), *ms);
        }
      }
    }
    // A deck whose cards have no readable time gets no entry; activity_of then answers kNone for
    // it.
    if (newest) activity.emplace(std::move(*deck), *newest);
  }
  return activity;
}

}  // namespace

common::Result<LibraryLiveness, StoreError> compute_library_liveness(store::Connection& conn) {
  auto items = read_items(conn);
  if (!items) return common::fail(items.error());
  std::unordered_map<std::string, std::int64_t> deck_activity;
  bool any_deleted = false;
  for (const auto& it : *items) any_deleted = any_deleted || it.deleted();
  // Card times matter only when weighed against a tombstone. With no deletion among the items
  // everything is live, so the scan over the cards is skipped.
  if (any_deleted) {
    auto a = read_deck_activity(conn);
    if (!a) return common::fail(a.error());
    deck_activity = std::move(*a);
  }

  // These point into items, which must stay unchanged for the rest of the function.
  std::vector<const Item*> folders, decks, tests;
  std::unordered_map<std::string, std::size_t> folder_index;
  for (const auto& it : *items) {
    if (it.kind == "libraryFolders") {
      folder_index.emplace(it.id, folders.size());
      folders.push_back(&it);
    } else if (it.kind == "flashcardDecks") {
      decks.push_back(&it);
    } else {
      tests.push_back(&it);
    }
  }
  // A link to a folder that has no row gives nothing, so such a folder acts as a root and such an
  // item as unfiled; neither is gone for that reason.
  auto folder_of = [&](const std::optional<std::string>& id) -> std::optional<std::size_t> {
    if (!id) return std::nullopt;
    auto f = folder_index.find(*id);
    if (f == folder_index.end()) return std::nullopt;
    return f->second;
  };

  const std::size_t n = folders.size();
  std::vector<std::optional<std::size_t>> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = folder_of(folders[i]->parent_id);

  // Break every loop of parent links: its member with the latest update (ties: the greater id in
  // UTF-16 order) becomes a root. Later walks see the cut. Each folder is walked once: a walk that
  // reaches a folder an earlier walk finished stops there, since that folder's chain already ends
  // at a root; one that reaches its own path has found a loop.
  enum class Walk : std::uint8_t { unseen, on_path, finished };
  std::vector<Walk> state(n, Walk::unseen);
  std::vector<std::size_t> at(n, 0);  // a folder's place in the current walk
  std::vector<std::size_t> walk;
  for (std::size_t start = 0; start < n; ++start) {
    if (state[start] != Walk::unseen) continue;
    walk.clear();
    std::optional<std::size_t> cur = start;
    while (cur && state[*cur] == Walk::unseen) {
      state[*cur] = Walk::on_path;
      at[*cur] = walk.size();
      walk.push_back(*cur);
      cur = parent[*cur];
    }
    if (cur && state[*cur] == Walk::on_path) {
      std::size_t winner = *cur;
      // The walk may have entered the loop from outside. For A -> B -> C -> B the walk is A, B, C
      // and at[B] is 1, so B and C compete while A keeps its parent.
      for (std::size_t k = at[*cur]; k < walk.size(); ++k) {
        const Item& a = *folders[walk[k]];
        const Item& b = *folders[winner];
        const std::int64_t ta = a.updated_at.value_or(kNone), tb = b.updated_at.value_or(kNone);
        if (ta > tb || (ta == tb && syncformat::cmp_utf16(a.id, b.id) > 0)) winner = walk[k];
      }
      parent[winner] = std::nullopt;
    }
    for (std::size_t f : walk) state[f] = Walk::finished;
  }

  // Built from the cut links, so the folders form trees and the post-order below comes to an end.
  std::vector<std::vector<std::size_t>> children(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (parent[i]) children[*parent[i]].push_back(i);
  }
  std::vector<std::vector<std::int64_t>> times(n);
  auto activity_of = [&](const Item& deck) {
    auto a = deck_activity.find(deck.id);
    return a == deck_activity.end() ? kNone : a->second;
  };
  for (const Item* d : decks) {
    if (auto f = folder_of(d->folder_id)) {
      // A deleted deck's own update time does not count, but the activity of its remaining cards
      // does, so a later card edit can bring back the folders above it too.
      const std::int64_t own = d->deleted() ? kNone : d->updated_at.value_or(kNone);
      times[*f].push_back(std::max(own, activity_of(*d)));
    }
  }
  for (const Item* t : tests) {
    if (auto f = folder_of(t->folder_id)) times[*f].push_back(t->deleted() ? kNone : t->updated_at.value_or(kNone));
  }

  // Children first: an explicit post-order so that deep trees need no deep recursion.
  std::vector<std::optional<std::int64_t>> newest(n);
  // Newest edit inside a folder, kNone if there is none. Its own update time is left out, so
  // renaming a folder does not count as an edit within it. Results are kept in newest for later
  // calls.
  auto newest_of = [&](std::size_t root) {
    std::vector<std::pair<std::size_t, bool>> stack{{root, false}};
    while (!stack.empty()) {
      auto [f, expanded] = stack.back();
      stack.pop_back();
      if (newest[f]) continue;
      if (!expanded) {
        stack.push_back({f, true});
        for (std::size_t c : children[f]) {
          if (!newest[c]) stack.push_back({c, false});
        }
        continue;
      }
      std::int64_t v = kNone;
      for (std::int64_t t : times[f]) v = std::max(v, t);
      for (std::size_t c : children[f]) {
        const Item& child = *folders[c];
        // A deleted child adds no time of its own, yet what was edited beneath it still counts for
        // the parent.
        if (!child.deleted() && child.updated_at) v = std::max(v, *child.updated_at);
        v = std::max(v, *newest[c]);
      }
      newest[f] = v;
    }
    return *newest[root];
  };
  std::vector<std::optional<bool>> live(n);
  // Climbs from a folder until it meets a dead one, a known answer or the end of the chain, then
  // gives that answer to the folders passed on the way. With deletedAt 1000, a newest edit of 1000
  // leaves the folder dead, while 1001 revives it unless an ancestor is dead.
  auto live_of = [&](std::size_t start) {
    std::vector<std::size_t> chain;
    std::optional<std::size_t> cur = start;
    while (cur && !live[*cur]) {
      const Item& f = *folders[*cur];
      if (f.deleted() && *f.deleted_at >= newest_of(*cur)) {
        live[*cur] = false;
        break;
      }
      chain.push_back(*cur);
      cur = parent[*cur];
    }
    const bool result = cur ? *live[*cur] : true;
    for (std::size_t c : chain) live[c] = result;
    return *live[start];
  };

  LibraryLiveness out;
  for (std::size_t i = 0; i < n; ++i) {
    if (!live_of(i)) out.dead_folders.insert(folders[i]->id);
  }
  auto in_dead_folder = [&](const Item& it) {
    auto f = folder_of(it.folder_id);
    return f && !live_of(*f);
  };
  for (const Item* d : decks) {
    // A deck comes back only through its cards: its own updatedAt plays no part, and activity
    // equal to the deletion time is not enough.
    const bool gone = d->deleted() && activity_of(*d) <= *d->deleted_at;
    if (gone || in_dead_folder(*d)) out.dead_decks.insert(d->id);
  }
  for (const Item* t : tests) {
    // A test has no rows inside it that could revive it, so its tombstone is final here.
    if (t->deleted() || in_dead_folder(*t)) out.dead_tests.insert(t->id);
  }
  return out;
}

}  // namespace telv::study
