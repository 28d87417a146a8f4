/*
 * Turns a request body into a scope and a scope into the live decks it covers.
 * flashcards_list_decks computes the library's liveness once, filters decks and folders by it, and
 * answers the all and deck scopes from the deck rows alone. A folder scope also reads the deck
 * folders, has library_build_folder_tree clean up their parent links, and walks down from the
 * chosen folder to collect the decks in it. Parent links are stored data and may dangle or form
 * loops, so the walk works on the cleaned tree and not on the raw links.
 */
#include "study/flashcards/flashcard_scopes.h"

#include "common/slug.h"
#include "store/connection.h"
#include "study/library/library_liveness.h"

#include <unordered_map>

namespace telv::study {
namespace {

using store::StoreError;
using Json = nlohmann::ordered_json;

// Counted in bytes, whereas kTitleChars counts UTF-8 characters and applies to deck titles and
// folder labels alike.
constexpr std::size_t kScopeIdMax = 100;
constexpr std::size_t kTitleChars = 300;

std::optional<std::string> scope_id(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > kScopeIdMax || !common::is_slug(s)) return std::nullopt;
  return s;
}

// A member read for the listing: text, or none for anything else. Another client may have written
// any type; the library listing reads such a value as missing too.
common::Result<std::optional<std::string>, StoreError> text_or_none(const store::Statement& s, int type_col,
                                                                    int value_col) {
  // json_type gives SQL NULL for a missing member but the text "null" for a JSON null; this line
  // catches the first and the next line the second.
  if (s.column_is_null(type_col)) return std::optional<std::string>{};
  if (TELV_TRY(s.column_text(type_col)) != "text") return std::optional<std::string>{};
  return std::optional<std::string>(TELV_TRY(s.column_text(value_col)));
}

struct DeckRow {
  std::string id;
  std::string title;
  std::optional<std::string> folder_id;
};

// The type is selected beside each value because json_extract returns an object or array as text,
// which would otherwise pass for a title. The order by id carries through to deck_ids.
common::Result<std::vector<DeckRow>, StoreError> read_decks(store::Connection& conn, const LibraryLiveness& live) {
  auto s = TELV_TRY(conn.prepare_cached(
      "SELECT id, json_type(data, '$.title'), json_extract(data, '$.title'),"
      " json_type(data, '$.folderId'), json_extract(data, '$.folderId')"
      " FROM rows WHERE kind = 'flashcardDecks' ORDER BY id"));
  std::vector<DeckRow> decks;
  while (TELV_TRY(s.step())) {
    DeckRow d;
    d.id = TELV_TRY(s.column_text(0));
    d.title = TELV_TRY(text_or_none(s, 1, 2)).value_or("");
    d.folder_id = TELV_TRY(text_or_none(s, 3, 4));
    if (!live.dead_decks.contains(d.id)) decks.push_back(std::move(d));
  }
  return decks;
}

// Dead folders and folders of another kind are left out here, so a child of one finds no parent in
// the list and becomes a root.
common::Result<std::vector<LibraryFolder>, StoreError> read_deck_folders(store::Connection& conn,
                                                                         const LibraryLiveness& live) {
  auto s = TELV_TRY(conn.prepare_cached(
      "SELECT id, json_type(data, '$.parentId'), json_extract(data, '$.parentId'),"
      " json_type(data, '$.name'), json_extract(data, '$.name')"
      " FROM rows WHERE kind = 'libraryFolders' AND json_extract(data, '$.kind') = 'deck' ORDER BY id"));
  std::vector<LibraryFolder> folders;
  while (TELV_TRY(s.step())) {
    LibraryFolder f;
    f.id = TELV_TRY(s.column_text(0));
    f.parent_id = TELV_TRY(text_or_none(s, 1, 2));
    f.name = TELV_TRY(text_or_none(s, 3, 4)).value_or("");
    if (!live.dead_folders.contains(f.id)) folders.push_back(std::move(f));
  }
  return folders;
}

}  // namespace

// The cut falls only where a character starts, so no character is split: "aéb" with a limit of 2
// stops at byte 3 and gives "aé". Text within the limit comes back whole.
std::string utf8_prefix(const std::string& text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that is not a continuation byte starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max_chars) return text.substr(0, i);
  }
  return text;
}

// A badly named deck gives nothing even beside a good folder, and neither member falls back to all
// decks when it is invalid: {"deck": "", "folder": "x"} is refused.
std::optional<FlashcardScope> flashcards_parse_scope(const Json& body) {
  if (!body.is_object()) return FlashcardScope{};
  if (auto deck = body.find("deck"); deck != body.end() && !deck->is_null()) {
    auto id = scope_id(*deck);
    if (!id) return std::nullopt;
    return FlashcardScope{FlashcardScope::Kind::deck, std::move(*id)};
  }
  auto folder = body.find("folder");
  if (folder == body.end() || folder->is_null()) return FlashcardScope{};
  auto id = scope_id(*folder);
  if (!id) return std::nullopt;
  return FlashcardScope{FlashcardScope::Kind::folder, std::move(*id)};
}

Json flashcards_scope_json(const FlashcardScope& scope) {
  Json j = Json::object();
  switch (scope.kind) {
    case FlashcardScope::Kind::all:
      j["kind"] = "all";
      return j;
    case FlashcardScope::Kind::deck:
      j["kind"] = "deck";
      break;
    case FlashcardScope::Kind::folder:
      j["kind"] = "folder";
      break;
  }
  j["id"] = scope.id;
  return j;
}

std::map<std::string, std::optional<std::string>> library_build_folder_tree(const std::vector<LibraryFolder>& folders) {
  std::map<std::string, std::optional<std::string>> parent;
  // Every folder is entered as a root first, so the lookup in the next loop finds a parent
  // wherever it stands in the list. Links to itself or to an unknown folder are never set.
  for (const auto& f : folders) parent.emplace(f.id, std::nullopt);
  for (const auto& f : folders) {
    if (f.parent_id && *f.parent_id != f.id && parent.contains(*f.parent_id)) parent[f.id] = f.parent_id;
  }
  enum class Mark : std::uint8_t { on_walk, finished };
  std::unordered_map<std::string, Mark> marks;
  // Climbs from each folder towards its root. With A under B, B under C and C under B, the walk A,
  // B, C meets B again; B and C become roots and A stays under B. Only values of the map change
  // during the loop, never its keys, so the iteration stays valid.
  for (const auto& [start, unused] : parent) {
    std::vector<std::string> walk;
    std::string cur = start;
    for (;;) {
      auto m = marks.find(cur);
      if (m != marks.end() && m->second == Mark::finished) break;
      if (m != marks.end()) {
        // Closed a cycle: its members are the walk from `cur` on.
        auto from = std::find(walk.begin(), walk.end(), cur);
        for (auto it = from; it != walk.end(); ++it) parent[*it] = std::nullopt;
        break;
      }
      marks[cur] = Mark::on_walk;
      walk.push_back(cur);
      const auto& p = parent[cur];
      if (!p) break;
      cur = *p;
    }
    // Without this a later walk reaching one of these folders would find it still on_walk and take
    // it for a cycle.
    for (const auto& id : walk) marks[id] = Mark::finished;
  }
  return parent;
}

// Inverts the parent links and collects ids with a stack. Members of a cycle are roots by then and
// do not cover each other: with B and C naming each other and A under B, asking for B gives A and
// B.
std::set<std::string> flashcards_deck_folder_tree(const std::vector<LibraryFolder>& folders,
                                                  const std::string& folder_id) {
  std::unordered_map<std::string, std::vector<std::string>> children;
  for (const auto& [id, parent] : library_build_folder_tree(folders)) {
    if (parent) children[*parent].push_back(id);
  }
  std::set<std::string> visited;
  std::vector<std::string> stack{folder_id};
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    if (auto c = children.find(id); c != children.end()) stack.insert(stack.end(), c->second.begin(), c->second.end());
  }
  return visited;
}

common::Result<std::optional<DeckSelection>, StoreError> flashcards_list_decks(store::Connection& conn,
                                                                               const FlashcardScope& scope) {
  const LibraryLiveness live = TELV_TRY(compute_library_liveness(conn));
  const std::vector<DeckRow> decks = TELV_TRY(read_decks(conn, live));
  DeckSelection sel;
  // Holds every live deck whatever the scope, which lets the deck case below use it as its
  // existence check.
  for (const auto& d : decks) sel.deck_titles.emplace(d.id, utf8_prefix(d.title, kTitleChars));
  switch (scope.kind) {
    case FlashcardScope::Kind::all:
      for (const auto& d : decks) sel.deck_ids.push_back(d.id);
      sel.label = "All decks";
      return std::optional<DeckSelection>(std::move(sel));
    case FlashcardScope::Kind::deck: {
      auto title = sel.deck_titles.find(scope.id);
      if (title == sel.deck_titles.end()) return std::optional<DeckSelection>{};
      sel.deck_ids.push_back(scope.id);
      sel.label = title->second;
      return std::optional<DeckSelection>(std::move(sel));
    }
    case FlashcardScope::Kind::folder:
      break;
  }
  const std::vector<LibraryFolder> folders = TELV_TRY(read_deck_folders(conn, live));
  auto folder = std::find_if(folders.begin(), folders.end(), [&](const LibraryFolder& f) { return f.id == scope.id; });
  // A missing folder gives nothing, but one that exists without decks gives a selection with a
  // label and no deck ids.
  if (folder == folders.end()) return std::optional<DeckSelection>{};
  sel.label = utf8_prefix(folder->name, kTitleChars);
  const std::set<std::string> covered = flashcards_deck_folder_tree(folders, scope.id);
  for (const auto& d : decks) {
    if (d.folder_id && covered.contains(*d.folder_id)) sel.deck_ids.push_back(d.id);
  }
  return std::optional<DeckSelection>(std::move(sel));
}

}  // namespace telv::study
