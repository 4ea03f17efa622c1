/*
 * Turns library contract and manifest files, as JSON text or in a packed binary form, into
 * contract structs, and library contracts back into JSON. ParseDocument drives a reading: Document
 * builds a flat read-only tree, its nesting is checked, and then a Reader that tracks the position
 * and Fields views over single objects feed the Read functions. A value of the wrong type throws
 * ReadFailure, which ParseDocument turns into an error value. The writing functions mirror the
 * Read functions, so a new field needs a line on both sides, and a key left out on writing relies
 * on the default that reading gives to an absent one.
 */
#include "vorn/interop/contract.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ostel/support/format.h"
#include "vorn/interop/packed_form.h"
#include "vorn/interop/text_impl.h"

namespace vorn::interop {

// Faults of the document as a whole, such as a syntax error or too deep nesting, carry no path and
// print the problem alone. Others print like this: libraries[0].name: expected a string, found a
// boolean.
std::string ContractSyntaxError::Text() const {
  if (path_.empty()) return problem_;
  return path_ + ": " + problem_;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Reading.
//
// The mapping layer walks the parsed document once. The first value it cannot take ends the
// reading; a local exception carries that finding up to the entry points, which hand it back as a
// ContractSyntaxError value. Nothing outside this file sees the exception.

struct ReadFailure {
  // Made into text at the moment of the throw, because the reader's steps are popped while the
  // exception unwinds.
  std::string path;
  std::string problem;
};

// The parsed text as a read-only tree: nodes in a deque (their addresses hold while the tree grows)
// and the members of every array and object in one table, in the order they were written. An
// object keeps the first place of a repeated key and the value written last, as nlohmann's own
// document does. A JSON text is read through nlohmann's event interface, so the lexer and its
// messages are nlohmann's; only the document it would build is left out. A packed document is laid
// out as it lies, its keys and strings read where they are in the bytes.
class Document {
 public:
  // nlohmann reports an integer without a minus sign as unsigned and one with it as signed, so 7
  // becomes Unsigned, -7 Integer and 7.0 Float. Code that takes integers has to handle the first
  // two kinds.
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

  struct Member;
  struct Node {
    Kind kind = Kind::Null;
    // An object whose keys hold no upper-case letter and no byte beyond ASCII: only the key of
    // exactly a lower-case ASCII name stands for that name.
    bool plainKeys = false;
    std::uint32_t count = 0;  // elements or members
    // The kind tells which member is in use. A container uses first until Parse ends and members
    // afterwards, so begin, end and indexing work only on a finished tree.
    union {
      bool boolean;
      std::int64_t integer;
      std::uint64_t unsignedInteger;
      double real;
      const char* chars;       // a string's bytes; count is their number
      std::size_t first;       // while parsing: the container's first entry in the member table
      const Member* members;   // once parsed
    };
    // Gives the union a defined member; a node that is not filled any further is a null.
    Node() : first(0) {}

    bool is_null() const { return kind == Kind::Null; }
    bool is_string() const { return kind == Kind::String; }
    bool is_boolean() const { return kind == Kind::Boolean; }
    bool is_object() const { return kind == Kind::Object; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_structured() const { return kind == Kind::Array || kind == Kind::Object; }
    std::size_t size() const { return count; }
    std::string_view Text() const { return {chars, count}; }
    const Node& operator[](std::size_t i) const { return *members[i].value; }
    const Member* begin() const { return members; }
    const Member* end() const { return members + count; }
  };
  struct Member {
    std::string_view key;  // empty for an array element
    const Node* value;
  };

  // Reads the text into the tree; the nlohmann message of its first fault otherwise. The tree may
  // view the bytes of a packed document, which must outlive it.
  Error Parse(std::string_view text, ContractForm form) {
    if (form == ContractForm::Packed) {
      // lay returns no cause or position, so all damage in a packed document yields this one
      // message.
      if (!lay(text)) return Error(std::make_shared<ContractSyntaxError>("", "damaged packed contract file"));
    } else if (!Json::sax_parse(text.begin(), text.end(), this, Json::input_format_t::json)) {
      return Error(std::make_shared<ContractSyntaxError>("", fault_));
    }
    // members_ may reallocate while entries are added, so containers hold an index up to this
    // point. Now that the table is complete the indexes become pointers, and nothing may be added
    // to members_ after this loop.
    for (Node* container : containers_) container->members = members_.data() + container->first;
    return nullptr;
  }

  // A packed document has its root first in laid_; JSON text leaves laid_ empty and has its root
  // first in nodes_. Call this only after Parse has succeeded, when one of the two holds a node.
  const Node& Root() const { return laid_.empty() ? nodes_.front() : laid_.front(); }
  // Whether no array or object of the kept tree lies deeper than the limit, the root counting as
  // one. The deepest nesting the text opened bounds it, but a repeated key's earlier value, which
  // the tree drops, may have been the deepest: only then is the tree itself walked.
  bool NestingWithin(int limit) const {
    // Take a limit of 2 and the text {"a":[[1]],"a":1}. Three containers were open at once, so
    // depth_ is 3, but the tree keeps just the root object with the number 1, and the walk below
    // accepts it.
    if (depth_ <= limit) return true;
    // An explicit stack, since a recursive walk could itself exhaust the call stack on a deeply
    // nested tree.
    std::vector<std::pair<const Node*, int>> stack{{&Root(), 1}};
    while (!stack.empty()) {
      auto [node, depth] = stack.back();
      stack.pop_back();
      if (!node->is_structured()) continue;
      if (depth > limit) return false;
      for (const Member& member : *node) {
        if (member.value->is_structured()) stack.emplace_back(member.value, depth + 1);
      }
    }
    return true;
  }

  // nlohmann's event interface.
  bool null() { return add(Kind::Null) != nullptr; }
  bool boolean(bool v) {
    add(Kind::Boolean)->boolean = v;
    return true;
  }
  bool number_integer(Json::number_integer_t v) {
    add(Kind::Integer)->integer = v;
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    add(Kind::Unsigned)->unsignedInteger = v;
    return true;
  }
  bool number_float(Json::number_float_t v, const Json::string_t&) {
    add(Kind::Float)->real = v;
    return true;
  }
  bool string(Json::string_t& v) {
    // The text moves into a deque, whose elements stay put when more are added. Common libraries
    // store short strings inside the string object, so a container that moves its elements would
    // leave chars dangling.
    const std::string& text = texts_.emplace_back(std::move(v));
    Node* node = add(Kind::String);
    node->chars = text.data();
    node->count = static_cast<std::uint32_t>(text.size());
    return true;
  }
  bool binary(Json::binary_t&) {
    // JSON text has no binary values; the method is here because the event interface requires it.
    fault_ = "binary value in a contract file";
    return false;
  }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool key(Json::string_t& v) {
    // Held as a view until the next add, which attaches it to the value that follows.
    key_ = texts_.emplace_back(std::move(v));
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Returning false makes sax_parse return false in turn, and Parse then hands out fault_. A
  // message without the expected tag is kept whole.
  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    fault_ = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag: the message says it all.
    if (auto end = fault_.find("] "); fault_.rfind("[json.exception.", 0) == 0 && end != std::string::npos) {
      fault_.erase(0, end + 2);
    }
    return false;
  }

 private:
  // Makes a node and lists it under the innermost open container; the root has no container and
  // goes unlisted. The key is used up here, so array elements get an empty one.
  Node* add(Kind kind) {
    Node* node = &nodes_.emplace_back();
    node->kind = kind;
    if (!open_.empty()) pending_.push_back({key_, node});
    key_ = {};
    return node;
  }
  // The container is added before its start index is taken, so its own entry counts to the parent
  // and its children begin after it. For {"a":[1,2]} the entry for a sits at index 0 of pending_
  // and the children of the array start at 1.
  bool open(Kind kind) {
    Node* node = add(kind);
    open_.push_back({node, pending_.size()});
    depth_ = std::max(depth_, static_cast<int>(open_.size()));
    return true;
  }
  // Moves the entries of the finished container from the tail of pending_ to members_ as one
  // contiguous run. Inner containers close first: for {"a":[1,2]} members_ gets 1 and 2 at indexes
  // 0 and 1, then the entry for a at 2, and the object records first 2 and count 1.
  bool close() {
    auto [node, from] = open_.back();
    open_.pop_back();
    auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(from), end = pending_.end();
    if (node->kind == Kind::Object) {
      // Repeated keys have to go before plainKeys, count and the copy are taken from the range.
      // The leftovers past end are discarded by the resize below.
      end = keepFirstPlaces(begin, end);
      node->plainKeys = std::all_of(begin, end, [](const Member& m) { return PlainKey(m.key); });
    }
    node->first = members_.size();
    node->count = static_cast<std::uint32_t>(end - begin);
    members_.insert(members_.end(), begin, end);
    pending_.resize(from);
    containers_.push_back(node);
    return true;
  }
  // A repeated key gives its value to the first member of the name and leaves the list.
  static std::vector<Member>::iterator keepFirstPlaces(std::vector<Member>::iterator begin,
                                                       std::vector<Member>::iterator end) {
    // Compacts in place: out never overtakes it, so kept entries land on places already read. The
    // members a:1, b:2, a:3 become a:3, b:2.
    auto out = begin;
    for (auto it = begin; it != end; ++it) {
      auto held = std::find_if(begin, out, [&](const Member& m) { return m.key == it->key; });
      if (held != out) {
        held->value = it->value;
      } else {
        *out++ = *it;
      }
    }
    return out;
  }

  // Digits, underscores and other ASCII signs count as plain. The cast matters where char is
  // signed: a byte such as 0xC3 would be negative there and slip past the comparison with 0x80.
  static bool PlainKey(std::string_view key) {
    return std::none_of(key.begin(), key.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
    });
  }

  // Lays out a packed document (packed_form.h); false when the bytes are not one.
  bool lay(std::string_view bytes) {
    // The bytes hold the magic, three counts, the string table, the root value and then the bodies
    // of the containers. The value of a container carries just its number of entries; the entries
    // come later, in the order in which the containers were met, so a queue takes the place of
    // recursion.
    if (!bytes.starts_with(packed::kPackedMagic)) return false;
    const char* at = bytes.data() + packed::kPackedMagic.size();
    const char* const end = bytes.data() + bytes.size();
    std::uint64_t values = 0, members = 0, strings = 0;
    if (!count(at, end, values) || !count(at, end, members) || !count(at, end, strings)) return false;
    // Each string, value and entry takes at least one byte: larger counts are damage.
    const auto left = static_cast<std::uint64_t>(end - at);
    // Without this test a few damaged bytes could make the reserve calls below ask for memory out
    // of all proportion to the document.
    if (values > left || members > left || strings > left) return false;
    std::vector<std::string_view> texts;
    std::vector<std::uint8_t> plain;
    // This table is dropped on return, yet nodes and keys may keep its views: they point into the
    // packed bytes, not into the vector.
    texts.reserve(strings);
    plain.reserve(strings);
    for (std::uint64_t i = 0; i < strings; ++i) {
      std::uint64_t size = 0;
      // The size is held against the bytes left before the view is made, so no string reaches past
      // the end.
      if (!count(at, end, size) || size > static_cast<std::uint64_t>(end - at)) return false;
      // Judged once for the string here, because several objects can refer to the same key by its
      // index.
      plain.push_back(PlainKey(texts.emplace_back(at, size)));
      at += size;
    }
    members_.reserve(members);
    laid_.reserve(values);
    // One value: its node, and for an array or object its place in the queue of the containers
    // whose entries follow.
    auto value = [&](Node*& made) {
      if (at == end) return false;
      const auto tag = static_cast<std::uint8_t>(*at++);
      if (laid_.size() == values) return false;  // more values than counted: the nodes must not move
      Node* node = made = &laid_.emplace_back();
      std::uint64_t n = 0;
      switch (tag) {
        case packed::kNull: return true;
        case packed::kFalse:
        case packed::kTrue:
          node->kind = Kind::Boolean;
          node->boolean = tag == packed::kTrue;
          return true;
        case packed::kInteger:
        case packed::kUnsigned:
        case packed::kFloat:
          if (end - at < 8) return false;
          // The eight bytes are joined low byte first by shifts, so the result does not depend on
          // the byte order of the machine: 2A followed by seven zero bytes gives 42.
          for (int i = 0; i < 8; ++i) n |= std::uint64_t{static_cast<std::uint8_t>(at[i])} << (8 * i);
          at += 8;
          node->kind = tag == packed::kInteger ? Kind::Integer : tag == packed::kUnsigned ? Kind::Unsigned : Kind::Float;
          // The same 64 bits serve integer, unsignedInteger and real, which share the storage.
          // Copying the bytes keeps a floating-point pattern as it is, where an assignment would
          // convert the number.
          std::memcpy(&node->unsignedInteger, &n, sizeof n);
          return true;
        case packed::kString:
          if (!count(at, end, n) || n >= texts.size()) return false;
          node->kind = Kind::String;
          node->chars = texts[n].data();
          node->count = static_cast<std::uint32_t>(texts[n].size());
          return true;
        case packed::kArray:
        case packed::kObject:
          // A first sieve against the total for the whole document. What is left of that total is
          // tested when the body is read.
          if (!count(at, end, n) || n > members) return false;
          node->kind = tag == packed::kObject ? Kind::Object : Kind::Array;
          node->count = static_cast<std::uint32_t>(n);
          // The place in this list decides when the body is read, so containers must be queued in
          // the order their tags appear.
          containers_.push_back(node);
          return true;
        default: return false;
      }
    };
    Node* root = nullptr;
    if (!value(root)) return false;
    // The containers in the order of their bodies: each level of nesting follows the one above.
    int depth = 0;
    std::size_t levelEnd = 0;
    // The list grows during the walk, since value queues the containers it meets. An index stays
    // good then, where an iterator could be invalidated.
    for (std::size_t c = 0; c < containers_.size(); ++c) {
      // levelEnd is where the containers of the current level stop. For a root holding two arrays,
      // depth and levelEnd become 1 at c = 0; the body of the root queues two more, and at c = 1
      // depth becomes 2 and levelEnd 3.
      if (c == levelEnd) {
        ++depth;
        levelEnd = containers_.size();
      }
      Node* container = containers_[c];
      // The subtraction cannot wrap, because this same test keeps members_ from growing past the
      // total. It also keeps the table within its reserved capacity.
      if (container->count > members - members_.size()) return false;
      container->first = members_.size();
      const bool object = container->kind == Kind::Object;
      // True for an object until one of its keys proves otherwise, and so also for an empty one;
      // arrays stay false.
      container->plainKeys = object;
      for (std::uint32_t i = 0; i < container->count; ++i) {
        Member& member = members_.emplace_back();
        if (object) {
          std::uint64_t key = 0;
          if (!count(at, end, key) || key >= texts.size()) return false;
          member.key = texts[key];
          container->plainKeys = container->plainKeys && plain[key];
        }
        Node* made = nullptr;
        if (!value(made)) return false;
        member.value = made;
      }
    }
    depth_ = depth;
    // All bytes and all counted values and entries have to be used up. Trailing bytes or a count
    // set too high mean damage, even if a tree could be built.
    return at == end && laid_.size() == values && members_.size() == members;
  }
  // A count in base 128, low bits first.
  static bool count(const char*& at, const char* end, std::uint64_t& n) {
    // The low seven bits of a byte carry the number and the top bit says that more follow: AC 02
    // gives 44 + 2 * 128 = 300. A count that runs off the end or goes on past ten bytes is
    // refused.
    n = 0;
    for (int shift = 0; at != end && shift < 64; shift += 7) {
      const auto byte = static_cast<std::uint8_t>(*at++);
      n |= std::uint64_t{byte & 0x7fu} << shift;
      if (byte < 0x80) return true;
    }
    return false;
  }

  // Used for JSON text, where the number of nodes is not known ahead. The lists below hold
  // pointers to these nodes, which a vector would break on growing.
  std::deque<Node> nodes_;
  std::vector<Node> laid_;  // a packed document's nodes, as many as it counts
  std::deque<std::string> texts_;
  std::vector<Member> members_;
  std::vector<Member> pending_;  // the members of the open containers, innermost last
  // An open container and the index in pending_ where its entries begin.
  std::vector<std::pair<Node*, std::size_t>> open_;
  // For JSON text in the order of closing, for a packed document in the order of the bodies. Parse
  // goes through the list to set the members pointers, so a container missing here would keep an
  // index in their place.
  std::vector<Node*> containers_;
  std::string_view key_;
  int depth_ = 0;
  std::string fault_;
};

using Value = Document::Node;

// Stands in for a null where an object is read, so the usual read function runs and finds no
// field. With a count of 0, begin and end are equal and loops over it do not run.
const Value& EmptyObject() {
  static const Value empty = [] {
    Value v;
    v.kind = Document::Kind::Object;
    v.members = nullptr;
    return v;
  }();
  return empty;
}

// Completes messages of the form "expected a string, found the number 7". Numbers show their
// value, strings and booleans just their type.
std::string Describe(const Value& v) {
  switch (v.kind) {
    case Document::Kind::Integer:
      return "the number " + std::to_string(v.integer);
    case Document::Kind::Unsigned:
      return "the number " + std::to_string(v.unsignedInteger);
    case Document::Kind::Float:
      return "the number " + ostel::support::JsonFloat(v.real);
    case Document::Kind::String:
      return "a string";
    case Document::Kind::Boolean:
      return "a boolean";
    case Document::Kind::Array:
      return "an array";
    case Document::Kind::Object:
      return "an object";
    default:
      return "null";
  }
}

class Reader {
 public:
  // Reports the problem at the current position.
  [[noreturn]] void Fail(const std::string& problem) const { throw ReadFailure{Path(), problem}; }

  // Runs fn with the field, the key of a map or the index of a list appended to the current
  // position. The text of a field or key must outlive the run.
  template <class F>
  auto At(std::string_view field, F&& fn) {
    return at({Step::Field, field, 0}, fn);
  }
  template <class F>
  auto AtKey(std::string_view key, F&& fn) {
    return at({Step::Key, key, 0}, fn);
  }
  template <class F>
  auto AtIndex(std::size_t index, F&& fn) {
    return at({Step::Index, {}, index}, fn);
  }

  // The member of an object that stands for the field (a lower-case ASCII name): the key of
  // exactly that name, else the last key that differs from it only in letter case; none when there
  // is no such key.
  static const Value* Member(const Value& object, std::string_view field) {
    if (object.plainKeys) {
      for (const auto& member : object) {
        if (member.key == field) return member.value;
      }
      return nullptr;
    }
    // An exact key wins wherever it stands, hence the early return; among the others the last one
    // overwrites match. Read as name, {"Name":1,"NAME":2} gives 2 and {"name":1,"NAME":2} gives 1.
    const Value* match = nullptr;
    for (const auto& member : object) {
      const std::string_view key = member.key;
      if (key == field) return member.value;
      if (MayFold(key, field) && EqualFoldText(key, field)) match = member.value;
    }
    return match;
  }

  // False when the first letters tell that the texts differ under folding: two ASCII bytes that
  // are not the same letter in either case. Most keys are passed over here without decoding.
  static bool MayFold(std::string_view key, std::string_view field) {
    // This sieve may let unequal texts through, since EqualFoldText decides afterwards. Setting
    // bit 0x20 makes N and n the same byte; it also joins pairs like [ and {, which then costs a
    // full comparison. A byte of 0x80 or more may begin a letter that folds to an ASCII one, as
    // the Kelvin sign does to k.
    if (key.empty() || field.empty()) return key.empty() == field.empty();
    const auto k = static_cast<unsigned char>(key[0]), f = static_cast<unsigned char>(field[0]);
    return (k | f) >= 0x80 || (k | 0x20) == (f | 0x20);
  }

  // An absent member arrives as a null pointer and is treated like a JSON null, here and in the
  // readers below. Values are not converted between types, so the number 7 is refused where a text
  // is expected.
  std::string Text(const Value* v) {
    if (!v || v->is_null()) return {};
    if (!v->is_string()) Fail("expected a string, found " + Describe(*v));
    return std::string(v->Text());
  }

  bool Bool(const Value* v) {
    if (!v || v->is_null()) return false;
    if (!v->is_boolean()) Fail("expected a boolean, found " + Describe(*v));
    return v->boolean;
  }

  // A number outside the width fails and is not cut to size. For 32 bits max is 2147483647 and min
  // is -2147483648.
  std::int64_t Integer(const Value* v, int bits = 64) {
    if (!v || v->is_null()) return 0;
    // 64 bits need a case of their own, because the largest int64 cannot be had by shifting 1 by
    // 63 and subtracting 1 without overflow.
    const std::int64_t max = bits == 64 ? std::numeric_limits<std::int64_t>::max()
                                        : (std::int64_t{1} << (bits - 1)) - 1;
    const std::int64_t min = -max - 1;
    auto wrong = [&] { Fail(ostel::support::Format("expected an integer of %d bits, found %s", bits, Describe(*v))); };
    if (v->kind == Document::Kind::Unsigned) {
      auto u = v->unsignedInteger;
      // Compared as unsigned, since a value above the int64 maximum has no signed form:
      // 9223372036854775808 fails here even for 64 bits.
      if (u > static_cast<std::uint64_t>(max)) wrong();
      return static_cast<std::int64_t>(u);
    }
    if (v->kind == Document::Kind::Integer) {
      auto i = v->integer;
      if (i < min || i > max) wrong();
      return i;
    }
    // A number with a fraction or an exponent, or one too large for any integer, is refused
    // whatever its value.
    wrong();
    // Not reached, as wrong throws through Fail.
    return 0;
  }

  // Keeps an absent number apart from a written 0, which Integer alone cannot do.
  std::optional<std::int64_t> OptionalInteger(const Value* v, int bits = 64) {
    if (!v || v->is_null()) return std::nullopt;
    return Integer(v, bits);
  }

  // Runs fn(object) for an object value; false for an absent or null one.
  template <class F>
  bool Object(const Value* v, F&& fn) {
    // The result tells the caller whether fn ran, so that it can read an empty object instead.
    if (!v || v->is_null()) return false;
    if (!v->is_object()) Fail("expected an object, found " + Describe(*v));
    fn(*v);
    return true;
  }

  // The elements of an array value read by element(value) (a null element reads as null);
  // none for an absent or null list.
  template <class T, class F>
  std::optional<std::vector<T>> List(const Value* v, F&& element) {
    // No list and an empty list stay distinct: the first gives nullopt, the second a vector
    // without elements. Callers for which they are the same, like Texts, join them with value_or.
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_array()) Fail("expected an array, found " + Describe(*v));
    std::vector<T> out;
    out.reserve(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) {
      out.push_back(AtIndex(i, [&] { return element((*v)[i]); }));
    }
    return out;
  }

  // The members of an object value read by member(value), keyed as written.
  template <class T, class F>
  std::map<std::string, T> Map(const Value* v, F&& member) {
    std::map<std::string, T> out;
    Object(v, [&](const Value& object) {
      for (const auto& entry : object) {
        // The key becomes part of the position during the read, so a bad value is reported under
        // the name it was written with.
        out.insert_or_assign(std::string(entry.key), AtKey(entry.key, [&] { return member(*entry.value); }));
      }
    });
    return out;
  }

  std::vector<std::string> Texts(const Value* v) {
    return List<std::string>(v, [&](const Value& e) { return Text(&e); }).value_or(std::vector<std::string>{});
  }

  // The steps libraries, index 0, contract, borrowed_domain_ids and the map key io give
  // libraries[0].contract.borrowed_domain_ids.io.
  std::string Path() const {
    std::string out;
    for (const auto& step : path_) {
      switch (step.kind) {
        case Step::Field:
          if (!out.empty()) out += '.';
          out += step.text;
          break;
        case Step::Key:
          out += '.';
          out += step.text;
          break;
        case Step::Index:
          out += '[' + std::to_string(step.index) + ']';
          break;
      }
    }
    if (!out.empty() && out[0] == '.') out.erase(0, 1);
    return out;
  }

 private:
  // One step of the position; its text is made only when a failure names the position.
  struct Step {
    enum Kind : std::uint8_t { Field, Key, Index } kind;
    std::string_view text;
    std::size_t index;
  };

  template <class F>
  auto at(Step step, F& fn) {
    path_.push_back(step);
    // The destructor takes the step off after a normal return and after an exception alike. Fail
    // has built its path text before the unwinding starts, so the message still names the full
    // position.
    struct Pop {
      std::vector<Step>& p;
      ~Pop() { p.pop_back(); }
    } pop{path_};
    return fn();
  }

  std::vector<Step> path_;
};

// Field access inside one object: the member that a field name selects, with the position kept
// for messages.
class Fields {
 public:
  // Holds references to both, so it must not outlive the reader or the tree. The callers make one
  // on the stack for a single read.
  Fields(Reader& r, const Value& object) : r_(r), object_(object) {}

  template <class F>
  auto With(std::string_view field, F&& fn) {
    // fn runs even when the member is missing, with a null pointer, so the rules of Reader for
    // absent values apply without a separate test.
    const Value* v = Reader::Member(object_, field);
    return r_.At(field, [&] { return fn(v); });
  }

  std::string Text(std::string_view f) { return With(f, [&](const Value* v) { return r_.Text(v); }); }
  bool Bool(std::string_view f) { return With(f, [&](const Value* v) { return r_.Bool(v); }); }
  std::int64_t Integer(std::string_view f, int bits = 64) {
    return With(f, [&](const Value* v) { return r_.Integer(v, bits); });
  }
  std::optional<std::int64_t> OptionalInteger(std::string_view f) {
    return With(f, [&](const Value* v) { return r_.OptionalInteger(v); });
  }
  std::vector<std::string> Texts(std::string_view f) { return With(f, [&](const Value* v) { return r_.Texts(v); }); }

  // An object member read by read(fields); none when absent or null.
  template <class T, class F>
  std::optional<T> Object(std::string_view f, F&& read) {
    return With(f, [&](const Value* v) {
      // Stays empty unless the callback runs, which keeps a missing object apart from one written
      // as {}.
      std::optional<T> out;
      r_.Object(v, [&](const Value& o) {
        Fields inner(r_, o);
        out = read(inner);
      });
      return out;
    });
  }

  // A list member whose elements are objects read by read(fields); a null element reads as an
  // empty object.
  template <class T, class F>
  std::optional<std::vector<T>> ObjectList(std::string_view f, F&& read) {
    return With(f, [&](const Value* v) {
      return r_.List<T>(v, [&](const Value& e) {
        T out{};
        // A null element still makes an entry, read from an empty object, so the positions in the
        // result match those in the file.
        if (!r_.Object(&e, [&](const Value& o) {
              Fields inner(r_, o);
              out = read(inner);
            })) {
          static const Value empty = EmptyObject();
          Fields inner(r_, empty);
          out = read(inner);
        }
        return out;
      });
    });
  }

  template <class T, class F>
  std::vector<T> Objects(std::string_view f, F&& read) {
    return ObjectList<T>(f, std::forward<F>(read)).value_or(std::vector<T>{});
  }

  // An object member whose members are objects read by read(fields).
  template <class T, class F>
  std::map<std::string, T> ObjectMap(std::string_view f, F&& read) {
    // As with lists, a null member gives an entry built from defaults and not a missing key.
    return With(f, [&](const Value* v) {
      return r_.Map<T>(v, [&](const Value& e) {
        static const Value empty = EmptyObject();
        T out{};
        if (!r_.Object(&e, [&](const Value& o) {
              Fields inner(r_, o);
              out = read(inner);
            })) {
          Fields inner(r_, empty);
          out = read(inner);
        }
        return out;
      });
    });
  }

  Reader& reader() { return r_; }

 private:
  Reader& r_;
  const Value& object_;
};

// A free value keeps its JSON form. An integer written without fraction or exponent stays the
// exact integer when it fits 64 bits (signed, or unsigned when positive); every other number is a
// 64-bit floating-point value.
Json FreeValue(const Value& v) {
  // Recurses as deep as the value is nested, which ParseDocument has limited before any reading
  // starts.
  switch (v.kind) {
    case Document::Kind::Array: {
      Json out = Json::array();
      for (const auto& e : v) out.push_back(FreeValue(*e.value));
      return out;
    }
    case Document::Kind::Object: {
      Json out = Json::object();
      for (const auto& e : v) out[std::string(e.key)] = FreeValue(*e.value);
      return out;
    }
    case Document::Kind::Boolean:
      return v.boolean;
    case Document::Kind::Integer:
      return v.integer;
    case Document::Kind::Unsigned:
      return v.unsignedInteger;
    case Document::Kind::Float:
      return v.real;
    case Document::Kind::String:
      return std::string(v.Text());
    default:
      return nullptr;
  }
}

// Declared ahead because this function and OptionalTypeReference call each other, one level of
// nested objects at a time.
TypeReferenceContract ReadTypeReference(Fields& f);

std::optional<TypeReferenceContract> OptionalTypeReference(Fields& f, std::string_view key) {
  return f.Object<TypeReferenceContract>(key, [](Fields& g) { return ReadTypeReference(g); });
}

// An absent or null reference gives a default contract and no failure, so code that uses the
// result has to judge whether the type makes sense.
TypeReferenceContract RequiredTypeReference(Fields& f, std::string_view key) {
  return OptionalTypeReference(f, key).value_or(TypeReferenceContract{});
}

TypeReferenceContract ReadTypeReference(Fields& f) {
  TypeReferenceContract t;
  t.Kind = f.Text("kind");
  t.Name = f.Text("name");
  // Set only when the key was given, so the writer can leave out what was not there.
  if (auto to = OptionalTypeReference(f, "to")) t.To = std::move(*to);
  if (auto element = OptionalTypeReference(f, "element")) t.Element = std::move(*element);
  return t;
}

// Parameters and callback slots contain each other: the parameters of a callback may have
// callbacks of their own.
ParameterContract ReadParameter(Fields& f);

CallbackSlotContract ReadCallbackSlot(Fields& f) {
  CallbackSlotContract c;
  c.Class = f.Text("class");
  c.Parameters = f.Objects<ParameterContract>("parameters", ReadParameter);
  c.ReturnType = RequiredTypeReference(f, "return_type");
  c.UserdataIndex = f.OptionalInteger("userdata_index");
  return c;
}

ParameterContract ReadParameter(Fields& f) {
  ParameterContract p;
  p.Name = f.Text("name");
  p.Type = RequiredTypeReference(f, "type");
  p.PassingMode = f.Text("passing_mode");
  if (auto slot = f.Object<CallbackSlotContract>("callback", ReadCallbackSlot)) p.Callback = std::move(*slot);
  return p;
}

FunctionContract ReadFunction(Fields& f) {
  FunctionContract fn;
  fn.LanguageName = f.Text("language_name");
  fn.ExternalNameUtf8 = f.Text("external_name_utf8");
  fn.ExternalNameUtf32 = f.Text("external_name_utf32");
  fn.Parameters = f.Objects<ParameterContract>("parameters", ReadParameter);
  fn.ReturnType = RequiredTypeReference(f, "return_type");
  fn.Variadic = f.Bool("variadic");
  fn.FormatString = f.Text("format_string");
  fn.FormatStringIndex = f.Integer("format_string_index");
  fn.Intrinsic = f.Text("intrinsic");
  fn.Parks = f.Bool("parks");
  // errors and effects stay optional, so {} in the file differs from no key. For abi, further
  // down, value_or supplies a default contract when the key is missing.
  fn.Errors = f.Object<FunctionErrorsContract>("errors", [](Fields& g) {
    return FunctionErrorsContract{g.Text("convention"), g.Text("domain")};
  });
  fn.Blocking = f.Bool("blocking");
  fn.Effects = f.Object<FunctionEffectsContract>("effects", [](Fields& g) {
    return FunctionEffectsContract{g.Bool("touches_shared"), g.Bool("may_suspend")};
  });
  fn.Description = f.Text("description");
  fn.InterfaceFile = f.Text("interface_file");
  fn.RequiresFlags = f.Text("requires_flags");
  fn.Abi = f.Object<FunctionAbiContract>("abi", [](Fields& g) {
              return FunctionAbiContract{g.Text("aggregate_return_mode")};
            }).value_or(FunctionAbiContract{});
  return fn;
}

// Shared by a type and its variants, which keep their fields under the same key.
std::vector<TypeFieldContract> ReadTypeFields(Fields& f) {
  return f.Objects<TypeFieldContract>("fields", [](Fields& g) {
    return TypeFieldContract{g.Text("name"), RequiredTypeReference(g, "type")};
  });
}

std::optional<TypeLayoutContract> ReadLayout(Fields& f) {
  return f.Object<TypeLayoutContract>("layout", [](Fields& g) {
    TypeLayoutContract l;
    l.Size = g.Integer("size");
    l.Alignment = g.Integer("alignment");
    l.Fields = g.Objects<TypeLayoutFieldContract>("fields", [](Fields& h) {
      return TypeLayoutFieldContract{h.Text("name"), h.Integer("offset")};
    });
    return l;
  });
}

TypeContract ReadType(Fields& f) {
  TypeContract t;
  t.Name = f.Text("name");
  t.Kind = f.Text("kind");
  t.Type = OptionalTypeReference(f, "type");
  t.Packed = f.Bool("packed");
  t.Fields = ReadTypeFields(f);
  t.BitFields = f.Objects<TypeBitFieldContract>("bit_fields", [](Fields& g) {
    TypeBitFieldContract b;
    b.Name = g.Text("name");
    b.Type = RequiredTypeReference(g, "type");
    b.BitOffset = g.Integer("bit_offset");
    b.BitWidth = g.Integer("bit_width");
    return b;
  });
  t.BaseType = OptionalTypeReference(f, "base_type");
  t.Literals = f.Objects<TypeLiteralContract>("literals", [](Fields& g) { return TypeLiteralContract{g.Text("name")}; });
  t.ElementType = OptionalTypeReference(f, "element_type");
  t.Dimensions = f.Objects<TypeArrayDimensionContract>("dimensions", [](Fields& g) {
    TypeArrayDimensionContract d;
    d.IndexType = RequiredTypeReference(g, "index_type");
    d.LowerBound = g.Integer("lower_bound");
    d.UpperBound = g.Integer("upper_bound");
    return d;
  });
  // The bounds are optional because 0 can be a real bound. width makes no such difference and
  // reads as 0 when absent.
  t.LowerBound = f.OptionalInteger("lower_bound");
  t.UpperBound = f.OptionalInteger("upper_bound");
  t.Width = f.Integer("width");
  t.Signed = f.Bool("signed");
  t.Layout = ReadLayout(f);
  t.Variants = f.ObjectMap<TypeVariantContract>("variants", [](Fields& g) {
    TypeVariantContract v;
    v.Packed = g.Bool("packed");
    v.Fields = ReadTypeFields(g);
    v.Layout = ReadLayout(g);
    return v;
  });
  t.Fingerprint = f.Text("fingerprint");
  // Read with a 32-bit range, so the cast cannot lose anything: 2147483648 is refused with the
  // position of this field.
  t.FingerprintVersion = static_cast<std::int32_t>(f.Integer("fingerprint_version", 32));
  t.LibraryDomainId = f.OptionalInteger("library_domain_id");
  return t;
}

ConstantContract ReadConstant(Fields& f) {
  ConstantContract c;
  c.Name = f.Text("name");
  c.Type = RequiredTypeReference(f, "type");
  f.With("value", [&](const Value* v) {
    // A written null leaves Value unset, the same as no key at all. In values and encodings a null
    // entry is stored as a JSON null under its key.
    if (v && !v->is_null()) c.Value = FreeValue(*v);
  });
  auto values = [&](std::string_view key) {
    return f.With(key, [&](const Value* v) {
      return f.reader().Map<Json>(v, [](const Value& e) { return FreeValue(e); });
    });
  };
  c.Values = values("values");
  c.Encodings = values("encodings");
  return c;
}

GenericTemplateContract ReadGenericTemplate(Fields& f) {
  GenericTemplateContract g;
  g.Name = f.Text("name");
  g.Kind = f.Text("kind");
  g.TypeParameters = f.Objects<GenericTemplateParameterContract>("type_parameters", [](Fields& h) {
    GenericTemplateParameterContract p;
    p.Name = h.Text("name");
    p.Constraints = h.Texts("constraints");
    p.ValueType = h.Text("value_type");
    return p;
  });
  g.Body = f.Text("body");
  g.Imports = f.Objects<GenericTemplateImportContract>("imports", [](Fields& h) {
    return GenericTemplateImportContract{h.Text("name"), h.Text("namespace"), h.Text("alias")};
  });
  g.Private = f.Bool("private");
  g.OriginFile = f.Text("origin_file");
  g.OriginLine = f.Integer("origin_line");
  return g;
}

LinkProfileContract ReadLinkProfile(Fields& f, std::string_view key) {
  LinkProfileContract p;
  // The callback fills p directly; it returns an int just because Object stores the result of its
  // callback. Without the object p keeps its defaults.
  f.Object<int>(key, [&](Fields& g) {
    p.Flags = g.With("flags", [&](const Value* v) {
      return g.reader().List<std::string>(v, [&](const Value& e) { return g.reader().Text(&e); });
    });
    return 0;
  });
  return p;
}

LibraryContract ReadLibraryContract(Fields& f) {
  LibraryContract c;
  c.Abi = f.Text("abi");
  f.Object<int>("link", [&](Fields& g) {
    c.Link.Static = ReadLinkProfile(g, "static");
    c.Link.Shared = ReadLinkProfile(g, "shared");
    return 0;
  });
  // ObjectList, not Objects, so a missing list stays different from an empty one. LibraryJson
  // makes use of that for functions.
  c.Types = f.ObjectList<TypeContract>("types", ReadType);
  c.Constants = f.ObjectList<ConstantContract>("constants", ReadConstant);
  c.Functions = f.ObjectList<FunctionContract>("functions", ReadFunction);
  c.GenericTemplates = f.ObjectList<GenericTemplateContract>("generic_templates", ReadGenericTemplate);
  c.Initializer = f.Text("initializer");
  c.Requires = f.Texts("requires");
  c.BorrowedDomainIds = f.With("borrowed_domain_ids", [&](const Value* v) {
    return f.reader().Map<std::int64_t>(v, [&](const Value& e) { return f.reader().Integer(&e); });
  });
  return c;
}

LibraryContractEntry ReadLibrary(Fields& f) {
  LibraryContractEntry e;
  // The order of these calls, not the order in the text, decides which of several faults is
  // reported: if name and language are both of the wrong type, the message is about name.
  e.Name = f.Text("name");
  e.Language = f.Text("language");
  e.Type = f.Text("type");
  e.ImportProtected = f.Bool("import_protected");
  e.Contract = f.Object<LibraryContract>("contract", ReadLibraryContract).value_or(LibraryContract{});
  return e;
}

// Parses the text and reads its top-level object with read(fields).
template <class T, class F>
Result<T> ParseDocument(std::string_view text, ContractForm form, F&& read) {
  // Must live until the reading is over, since values, keys and position steps view its storage.
  // The structs that read returns hold copies of their texts.
  Document doc;
  if (Error err = doc.Parse(text, form)) return err;
  // The read functions recurse along the nesting, so this limit has to be checked before they
  // start.
  if (!doc.NestingWithin(kMaxContractNesting)) {
    return Error(std::make_shared<ContractSyntaxError>(
        "", ostel::support::Format("nesting deeper than %d levels", kMaxContractNesting)));
  }
  const Value& root = doc.Root();
  Reader reader;
  try {
    T out{};
    // A document that consists of null counts as an empty one and gives a default result without
    // an error.
    if (root.is_null()) return out;
    // Stands inside the try because Fail throws. No step has been pushed yet, so the message
    // carries no path.
    if (!root.is_object()) reader.Fail("expected an object, found " + Describe(root));
    Fields fields(reader, root);
    out = read(fields);
    return out;
  } catch (const ReadFailure& failure) {
    return Error(std::make_shared<ContractSyntaxError>(failure.path, failure.problem));
  }
}

// ---------------------------------------------------------------------------------------------
// Writing. Keys in the order of the format; "omitted when empty" keys are left out when empty.

Json TypeReferenceJson(const TypeReferenceContract& t) {
  Json j = Json::object();
  j["kind"] = t.Kind;
  if (!t.Name.empty()) j["name"] = t.Name;
  // Unset references are left out and read back as unset. Set ones are written by recursion, one
  // nested object for a level.
  if (t.To) j["to"] = TypeReferenceJson(*t.To);
  if (t.Element) j["element"] = TypeReferenceJson(*t.Element);
  return j;
}

template <class T, class F>
Json ArrayJson(const std::vector<T>& items, F&& one) {
  // Made as an array from the start, so an empty vector comes out as [] and not as null.
  Json j = Json::array();
  for (const auto& item : items) j.push_back(one(item));
  return j;
}

Json TextsJson(const std::vector<std::string>& texts) {
  return ArrayJson(texts, [](const std::string& s) { return Json(s); });
}

Json ParameterJson(const ParameterContract& p);

Json ParametersJson(const std::vector<ParameterContract>& ps) { return ArrayJson(ps, ParameterJson); }

Json ParameterJson(const ParameterContract& p) {
  Json j = Json::object();
  j["name"] = p.Name;
  j["type"] = TypeReferenceJson(p.Type);
  j["passing_mode"] = p.PassingMode;
  if (p.Callback) {
    Json c = Json::object();
    c["class"] = p.Callback->Class;
    c["parameters"] = ParametersJson(p.Callback->Parameters);
    c["return_type"] = TypeReferenceJson(p.Callback->ReturnType);
    // Tested for presence and not for 0, so an index of 0 is written.
    if (p.Callback->UserdataIndex) c["userdata_index"] = *p.Callback->UserdataIndex;
    j["callback"] = std::move(c);
  }
  return j;
}

Json FunctionJson(const FunctionContract& fn) {
  Json j = Json::object();
  j["language_name"] = fn.LanguageName;
  j["external_name_utf8"] = fn.ExternalNameUtf8;
  j["external_name_utf32"] = fn.ExternalNameUtf32;
  j["parameters"] = ParametersJson(fn.Parameters);
  j["return_type"] = TypeReferenceJson(fn.ReturnType);
  j["variadic"] = fn.Variadic;
  j["format_string"] = fn.FormatString;
  // Zero numbers, false flags and empty strings can be left out, because the readers give those
  // very values for absent keys. Keys set without a test, like variadic, are written even when
  // empty or false.
  if (fn.FormatStringIndex != 0) j["format_string_index"] = fn.FormatStringIndex;
  if (!fn.Intrinsic.empty()) j["intrinsic"] = fn.Intrinsic;
  if (fn.Parks) j["parks"] = true;
  if (fn.Errors) {
    // Written even if both members are empty, so that errors reads back as present.
    Json e = Json::object();
    if (!fn.Errors->Convention.empty()) e["convention"] = fn.Errors->Convention;
    if (!fn.Errors->Domain.empty()) e["domain"] = fn.Errors->Domain;
    j["errors"] = std::move(e);
  }
  if (fn.Blocking) j["blocking"] = true;
  if (fn.Effects) {
    Json e = Json::object();
    if (fn.Effects->TouchesShared) e["touches_shared"] = true;
    if (fn.Effects->MaySuspend) e["may_suspend"] = true;
    j["effects"] = std::move(e);
  }
  j["description"] = fn.Description;
  if (!fn.InterfaceFile.empty()) j["interface_file"] = fn.InterfaceFile;
  if (!fn.RequiresFlags.empty()) j["requires_flags"] = fn.RequiresFlags;
  // Unlike errors and effects, abi is written for every function, as {} when it has no content.
  Json abi = Json::object();
  if (!fn.Abi.AggregateReturnMode.empty()) abi["aggregate_return_mode"] = fn.Abi.AggregateReturnMode;
  j["abi"] = std::move(abi);
  return j;
}

Json TypeFieldsJson(const std::vector<TypeFieldContract>& fields) {
  return ArrayJson(fields, [](const TypeFieldContract& f) {
    Json j = Json::object();
    j["name"] = f.Name;
    j["type"] = TypeReferenceJson(f.Type);
    return j;
  });
}

Json LayoutJson(const TypeLayoutContract& l) {
  Json j = Json::object();
  if (l.Size != 0) j["size"] = l.Size;
  if (l.Alignment != 0) j["alignment"] = l.Alignment;
  if (!l.Fields.empty()) {
    j["fields"] = ArrayJson(l.Fields, [](const TypeLayoutFieldContract& f) {
      Json o = Json::object();
      o["name"] = f.Name;
      o["offset"] = f.Offset;
      return o;
    });
  }
  return j;
}

Json TypeJson(const TypeContract& t) {
  Json j = Json::object();
  j["name"] = t.Name;
  j["kind"] = t.Kind;
  if (t.Type) j["type"] = TypeReferenceJson(*t.Type);
  if (t.Packed) j["packed"] = true;
  if (!t.Fields.empty()) j["fields"] = TypeFieldsJson(t.Fields);
  if (!t.BitFields.empty()) {
    j["bit_fields"] = ArrayJson(t.BitFields, [](const TypeBitFieldContract& b) {
      Json o = Json::object();
      o["name"] = b.Name;
      o["type"] = TypeReferenceJson(b.Type);
      o["bit_offset"] = b.BitOffset;
      o["bit_width"] = b.BitWidth;
      return o;
    });
  }
  if (t.BaseType) j["base_type"] = TypeReferenceJson(*t.BaseType);
  if (!t.Literals.empty()) {
    j["literals"] = ArrayJson(t.Literals, [](const TypeLiteralContract& l) {
      Json o = Json::object();
      o["name"] = l.Name;
      return o;
    });
  }
  if (t.ElementType) j["element_type"] = TypeReferenceJson(*t.ElementType);
  if (!t.Dimensions.empty()) {
    j["dimensions"] = ArrayJson(t.Dimensions, [](const TypeArrayDimensionContract& d) {
      Json o = Json::object();
      o["index_type"] = TypeReferenceJson(d.IndexType);
      o["lower_bound"] = d.LowerBound;
      o["upper_bound"] = d.UpperBound;
      return o;
    });
  }
  // A bound of 0 is written if it was given, in contrast to width and fingerprint_version, where 0
  // is the same as absent.
  if (t.LowerBound) j["lower_bound"] = *t.LowerBound;
  if (t.UpperBound) j["upper_bound"] = *t.UpperBound;
  if (t.Width != 0) j["width"] = t.Width;
  if (t.Signed) j["signed"] = true;
  // The layout keeps its presence even if size, alignment and fields are empty; it then comes out
  // as {}.
  if (t.Layout) j["layout"] = LayoutJson(*t.Layout);
  if (!t.Variants.empty()) {
    Json v = Json::object();
    for (const auto& [arch, variant] : t.Variants) {
      Json o = Json::object();
      if (variant.Packed) o["packed"] = true;
      // A variant writes its fields even when there are none, whereas the type itself leaves out
      // an empty list.
      o["fields"] = TypeFieldsJson(variant.Fields);
      if (variant.Layout) o["layout"] = LayoutJson(*variant.Layout);
      v[arch] = std::move(o);
    }
    j["variants"] = std::move(v);
  }
  if (!t.Fingerprint.empty()) j["fingerprint"] = t.Fingerprint;
  if (t.FingerprintVersion != 0) j["fingerprint_version"] = t.FingerprintVersion;
  if (t.LibraryDomainId) j["library_domain_id"] = *t.LibraryDomainId;
  return j;
}

Json ValueMapJson(const std::map<std::string, Json>& values) {
  Json j = Json::object();
  // std::map yields its keys in sorted order, so the output does not depend on the order in which
  // they were added. The same goes for variants and borrowed domain ids.
  for (const auto& [key, value] : values) j[key] = value;
  return j;
}

Json ConstantJson(const ConstantContract& c) {
  Json j = Json::object();
  j["name"] = c.Name;
  j["type"] = TypeReferenceJson(c.Type);
  // Presence is what counts, so a constant whose value is false, 0 or an empty text is still
  // written.
  if (c.Value) j["value"] = *c.Value;
  if (!c.Values.empty()) j["values"] = ValueMapJson(c.Values);
  if (!c.Encodings.empty()) j["encodings"] = ValueMapJson(c.Encodings);
  return j;
}

Json GenericTemplateJson(const GenericTemplateContract& g) {
  Json j = Json::object();
  j["name"] = g.Name;
  j["kind"] = g.Kind;
  // Written even when empty, while imports and the constraints of a parameter are left out then.
  j["type_parameters"] = ArrayJson(g.TypeParameters, [](const GenericTemplateParameterContract& p) {
    Json o = Json::object();
    o["name"] = p.Name;
    if (!p.Constraints.empty()) o["constraints"] = TextsJson(p.Constraints);
    if (!p.ValueType.empty()) o["value_type"] = p.ValueType;
    return o;
  });
  j["body"] = g.Body;
  if (!g.Imports.empty()) {
    j["imports"] = ArrayJson(g.Imports, [](const GenericTemplateImportContract& i) {
      Json o = Json::object();
      o["name"] = i.Name;
      o["namespace"] = i.Namespace;
      if (!i.Alias.empty()) o["alias"] = i.Alias;
      return o;
    });
  }
  if (g.Private) j["private"] = true;
  if (!g.OriginFile.empty()) j["origin_file"] = g.OriginFile;
  if (g.OriginLine != 0) j["origin_line"] = g.OriginLine;
  return j;
}

Json LinkProfileJson(const LinkProfileContract& p) {
  Json j = Json::object();
  // The key is written in either case, null for no list and [] for an empty one, and
  // ReadLinkProfile keeps the two apart.
  j["flags"] = p.Flags ? TextsJson(*p.Flags) : Json(nullptr);
  return j;
}

template <class T, class F>
void PutNonEmpty(Json& j, const char* key, const std::optional<std::vector<T>>& list, F&& one) {
  // Absent and empty lists both vanish here, so an empty list that is written and read again comes
  // back as absent.
  if (list && !list->empty()) j[key] = ArrayJson(*list, one);
}

Json LibraryJson(const LibraryContractEntry& e) {
  Json j = Json::object();
  j["name"] = e.Name;
  j["language"] = e.Language;
  j["type"] = e.Type;
  if (e.ImportProtected) j["import_protected"] = true;
  const LibraryContract& c = e.Contract;
  Json contract = Json::object();
  if (!c.Abi.empty()) contract["abi"] = c.Abi;
  Json link = Json::object();
  link["static"] = LinkProfileJson(c.Link.Static);
  link["shared"] = LinkProfileJson(c.Link.Shared);
  contract["link"] = std::move(link);
  PutNonEmpty(contract, "types", c.Types, TypeJson);
  PutNonEmpty(contract, "constants", c.Constants, ConstantJson);
  // Not through PutNonEmpty: the key is written even without functions, as null for an absent list
  // and [] for an empty one.
  contract["functions"] = c.Functions ? ArrayJson(*c.Functions, FunctionJson) : Json(nullptr);
  PutNonEmpty(contract, "generic_templates", c.GenericTemplates, GenericTemplateJson);
  if (!c.Initializer.empty()) contract["initializer"] = c.Initializer;
  if (!c.Requires.empty()) contract["requires"] = TextsJson(c.Requires);
  if (!c.BorrowedDomainIds.empty()) {
    Json ids = Json::object();
    for (const auto& [domain, id] : c.BorrowedDomainIds) ids[domain] = id;
    contract["borrowed_domain_ids"] = std::move(ids);
  }
  j["contract"] = std::move(contract);
  return j;
}

}  // namespace

Result<LibraryContractFile> ParseLibraryContractFile(std::string_view text, ContractForm form) {
  // Keys that no reader asks for are passed over without an error, and a file without libraries
  // gives an empty list.
  return ParseDocument<LibraryContractFile>(text, form, [](Fields& f) {
    LibraryContractFile file;
    file.Description = f.Text("description");
    file.Libraries = f.Objects<LibraryContractEntry>("libraries", ReadLibrary);
    return file;
  });
}

Result<ContractManifestFile> ParseContractManifestFile(std::string_view text, ContractForm form) {
  return ParseDocument<ContractManifestFile>(text, form, [](Fields& f) {
    ContractManifestFile manifest;
    manifest.Description = f.Text("description");
    manifest.Namespaces = f.Objects<ContractManifestNamespace>("namespaces", [](Fields& g) {
      ContractManifestNamespace ns;
      ns.Name = g.Text("name");
      ns.Symbols = g.With("symbols", [&](const Value* v) {
        // A symbol with a null value stays in the map with an empty text; a value of another type
        // fails with the symbol's name in the path.
        return g.reader().Map<std::string>(v, [&](const Value& e) { return g.reader().Text(&e); });
      });
      ns.ErrorDomainFile = g.Text("error_domain_file");
      return ns;
    });
    return manifest;
  });
}

Json LibraryContractFileJson(const LibraryContractFile& file) {
  Json j = Json::object();
  j["description"] = file.Description;
  j["libraries"] = ArrayJson(file.Libraries, LibraryJson);
  return j;
}

std::string WriteLibraryContractFile(const LibraryContractFile& file) {
  ostel::support::JsonWriteOptions options;
  // Indentation and escapes change the bytes of the output but not the values that a JSON parser
  // reads back from it.
  options.indent = 2;
  options.escapeHtml = true;
  options.escapeLineSeparators = true;
  return ostel::support::WriteJson(LibraryContractFileJson(file), options);
}

}  // namespace vorn::interop
