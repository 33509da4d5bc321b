/*
 * Turns scenario text into a Scenario, or into a message that says what was refused and where.
 * ParseScenario first parses the JSON under DocumentWatch, then walks the tree with Reader, whose
 * handlers check each value and store it in a copy of the defaults. Frames and the versions after
 * an update are only remembered during that walk and read afterwards, because they depend on the
 * panel size and on the controller's own versions. The caller's Scenario is replaced after the
 * last check, so a refused text leaves it as it was.
 */
#include "scenario.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace kovsim {

// The base on which ParseScenario lays the values of the file: a key the file leaves out keeps
// what it has here. Changing a value here therefore changes the meaning of scenario files that
// rely on it.
Scenario DefaultScenario() {
    Scenario s;
    // The first pair of the station's default identifier list (config's VID&PID.ini).
    s.nVid = 0x2B4C;
    s.nPid = 0x0101;
    // "KTC20_12.34_1.5_0.3": firmware 1.5, new enough for reply waiting.
    s.versions.byVer1 = {'K', 'T', 'C', 20, 0x12, 0x34, 0x15, 0x03};
    // "KTC20_12.34_2.1.0_1.0.3"
    s.versions.byVerEx =
        std::array<std::uint8_t, 14>{'K', 'T', 'C', 20, 0, 0, 0x12, 0x34, 2, 1, 0, 1, 0, 3};
    // "KBLD_01_v1.2.0"
    s.versions.byBoot = {'K', 'B', 'L', 'D', 1, 1, 2, 0};
    FrameModel single;
    single.nBase = 5000;
    // With a base of 5000 and noise 4, the nodes of this model read between 4996 and 5004.
    single.nNoise = 4;
    single.nSeed = 1;
    FrameModel diff;
    diff.nBase = 4500;
    diff.nNoise = 4;
    diff.nSeed = 2;
    FrameModel tdm;
    tdm.nBase = 3000;
    tdm.nNoise = 4;
    tdm.nSeed = 3;
    s.frames["single"] = single;
    s.frames["diff"] = diff;
    s.frames["tdm"] = tdm;
    // A copy of single with its seed, so both modes draw the same noise sequence, each from its
    // own state in PanelModel.
    s.frames["single3"] = single;
    return s;
}

namespace {

// An empty path stands for the top level and must not leave a leading dot: "" and "usb" give
// "usb", while "usb" and "vid" give "usb.vid".
std::string Join(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
}

// Objects keep their members in file order, so that the first wrong key of a file is the
// one named.
using Json = nlohmann::ordered_json;

// The kinds a key can ask for. Signed, unsigned and floating values are all Number here; whether a
// number is whole is settled later by WholeNumber.
enum class Type { Null, Bool, Number, String, Array, Object };

Type TypeOf(const Json& value) {
    if (value.is_boolean())
        return Type::Bool;
    if (value.is_number())
        return Type::Number;
    if (value.is_string())
        return Type::String;
    if (value.is_array())
        return Type::Array;
    if (value.is_object())
        return Type::Object;
    // A value from a parsed text that passed none of the tests above can only be a JSON null.
    return Type::Null;
}

// The article is part of the name so that Expect can build "must be a number, not a list" by
// joining the pieces.
const char* TypeName(Type type) {
    switch (type) {
    case Type::Null:
        return "null";
    case Type::Bool:
        return "a boolean";
    case Type::Number:
        return "a number";
    case Type::String:
        return "a string";
    case Type::Array:
        return "a list";
    case Type::Object:
        return "an object";
    }
    return "?";
}

// The number as a whole number, when it names one: 20, and also 20.0 or 2e1; nothing for a
// fraction or a magnitude of 9e18 or more.
std::optional<std::int64_t> WholeNumber(const Json& value) {
    // Kept below the int64_t maximum of about 9.22e18. The comparisons are made in double, which
    // rounds numbers of this size, and the gap makes sure that whatever passes still fits the cast
    // to int64_t.
    constexpr double kLimit = 9.0e18;
    // Must come before the signed test: the library stores a non-negative integer as unsigned and
    // answers yes to is_number_integer for it too. Read as signed, a value above the int64_t range
    // would wrap to a negative one instead of being refused.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (static_cast<double>(number) >= kLimit)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        // The magnitude is taken in double because the most negative int64_t has no positive
        // counterpart in its own type.
        if (std::fabs(static_cast<double>(number)) >= kLimit)
            return std::nullopt;
        return number;
    }
    const double number = value.get<double>();
    // What gets past this test is finite, whole and in range, so the cast below is exact. 2e1
    // equals its floor and gives 20; 2.5 differs from its floor of 2 and is refused.
    if (!std::isfinite(number) || std::fabs(number) >= kLimit || number != std::floor(number))
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

// A reason the document is refused that the JSON library does not see.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Watches the parse: a member name given twice in one object is refused (the library would
// keep the last), and so is nesting deeper than any scenario needs. Names the member by its
// path, as the key messages do.
class DocumentWatch {
public:
    // The library calls this at each parse event. A level is pushed when a container starts and
    // popped when it ends, so levels_ mirrors the containers open at that moment. Returning false
    // would only drop the value from the result and let the parse go on, so a refusal is thrown
    // instead and caught in ParseDocument.
    bool operator()(int, nlohmann::json::parse_event_t event, Json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
        case Event::object_start:
        case Event::array_start:
            // Tested before the push, so 64 open levels are accepted and the 65th is refused.
            // levels_ holds 64 entries when the message is built, which makes back() valid.
            if (levels_.size() >= kMaxDepth)
                throw Refusal("nesting deeper than " + std::to_string(kMaxDepth) + " levels at " +
                              Path(levels_.back().bObject ? levels_.back().strKey : ""));
            levels_.push_back({event == Event::object_start, {}, {}, 0});
            break;
        case Event::key: {
            Level& level = levels_.back();
            const std::string& name = parsed.get_ref<const std::string&>();
            // insert gives false when this object already has the name. Each open object has its
            // own set, so the same name in a nested or neighbouring object is accepted.
            if (!level.names.insert(name).second)
                throw Refusal("member \"" + Path(name) + "\" given twice");
            // Remembered so that Path can name this member while its value, perhaps a deep
            // container, is being read.
            level.strKey = name;
            break;
        }
        case Event::object_end:
        case Event::array_end:
            // The pop has to come first: ElementDone then sees the surrounding container and
            // counts the one just closed as a finished item of it.
            levels_.pop_back();
            ElementDone();
            break;
        case Event::value:
            ElementDone();
            break;
        }
        return true;
    }

private:
    static constexpr std::size_t kMaxDepth = 64;

    // One container that is open during the parse. names and strKey matter only for objects and
    // nIndex only for lists, with bObject telling which applies.
    struct Level {
        bool bObject = false;
        std::set<std::string> names;
        std::string strKey;     // the member being read, in an object
        std::size_t nIndex = 0; // the item being read, in a list
    };

    // Called after a plain value and after a closed container. The root value ends with no level
    // open, hence the test for empty. Nothing is counted in an object, where the next key event
    // moves strKey on.
    void ElementDone() {
        if (!levels_.empty() && !levels_.back().bObject)
            ++levels_.back().nIndex;
    }

    // The key path of name in the innermost object ("drawing.replies[0].repeat").
    std::string Path(const std::string& name) const {
        std::string path;
        // The outer levels give the member or item they are in the middle of. For the name repeat
        // in the first reply they are "drawing", "replies" and index 0, which make
        // "drawing.replies[0]", and the last step adds ".repeat".
        for (std::size_t i = 0; i + 1 < levels_.size(); ++i) {
            if (levels_[i].bObject)
                path = Join(path, levels_[i].strKey);
            else
                path += "[" + std::to_string(levels_[i].nIndex) + "]";
        }
        // Inside a list the position is what identifies the place, so name plays no part. For an
        // object, an empty name gives the path of the object itself.
        if (!levels_.empty() && !levels_.back().bObject)
            return path + "[" + std::to_string(levels_.back().nIndex) + "]";
        return name.empty() ? path : Join(path, name);
    }

    // Outermost container first; empty until the root opens and again once it has closed.
    std::vector<Level> levels_;
};

// Parses text as one JSON document; on failure says where and what was wrong.
bool ParseDocument(const std::string& text, Json& out, std::string& error) {
    try {
        // Each call gets a new DocumentWatch, so no names or levels carry over from an earlier
        // text. The library reports a syntax error by throwing, which leads to the second handler
        // below.
        out = Json::parse(text, DocumentWatch());
        return true;
    } catch (const Refusal& refusal) {
        // Written by DocumentWatch with the path already in it, so unlike the library's messages
        // it needs no trimming.
        error = refusal.what();
    } catch (const nlohmann::json::exception& failure) {
        // "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error …",
        // told as "line 1, column 9: syntax error …".
        error = failure.what();
        // rfind from position 0 is a test for "starts with". Erasing id + 2 characters takes the
        // closing bracket and the space after it as well. A message of another shape is passed on
        // unchanged.
        if (const auto id = error.find("] ");
            error.rfind("[json.exception.", 0) == 0 && id != std::string::npos)
            error.erase(0, id + 2);
        const std::string at = "parse error at ";
        if (error.rfind(at, 0) == 0)
            error.erase(0, at.size());
    }
    return false;
}

// Checks values against the type and range a key allows and copies them out. A method that refuses
// a value writes one message through error_ and returns false, and its callers hand that false
// straight up. The first refusal therefore ends the walk, and its message is the one the user
// sees.
class Reader {
public:
    explicit Reader(std::string& error) : error_(error) {}

    // The result is false in every case, so a caller can report and stop in one statement: return
    // Fail(key, ...).
    bool Fail(const std::string& key, const std::string& what) {
        error_ = "scenario key '" + key + "': " + what;
        return false;
    }

    bool Expect(const Json& value, Type type, const std::string& key) {
        if (TypeOf(value) == type)
            return true;
        return Fail(key,
                    std::string("must be ") + TypeName(type) + ", not " + TypeName(TypeOf(value)));
    }

    // Both bounds are inclusive. out is written only after the type, whole-number and range checks
    // have passed, so a refused value leaves it unchanged.
    bool Int(const Json& value, const std::string& key, std::int64_t low, std::int64_t high,
             std::int64_t& out) {
        if (!Expect(value, Type::Number, key))
            return false;
        const std::optional<std::int64_t> whole = WholeNumber(value);
        if (!whole)
            return Fail(key, "must be a whole number");
        if (*whole < low || *whole > high)
            return Fail(key, "must be between " + std::to_string(low) + " and " +
                                 std::to_string(high) + ", not " + std::to_string(*whole));
        out = *whole;
        return true;
    }

    // Chosen when out is an int. The cast doesn't check anything, so low and high must themselves
    // lie within int; the range test in the wide overload then guarantees that the value survives.
    bool Int(const Json& value, const std::string& key, std::int64_t low, std::int64_t high,
             int& out) {
        std::int64_t wide = 0;
        if (!Int(value, key, low, high, wide))
            return false;
        out = static_cast<int>(wide);
        return true;
    }

    // The list must have exactly N items. They are stored as they pass, so a refusal at item 3
    // leaves items 0 to 2 already overwritten. The callers here accept that because they fill
    // local objects that are dropped on failure.
    template <std::size_t N>
    bool Bytes(const Json& value, const std::string& key, std::array<std::uint8_t, N>& out) {
        if (!Expect(value, Type::Array, key))
            return false;
        if (value.size() != N)
            return Fail(key, "must list " + std::to_string(N) + " numbers, not " +
                                 std::to_string(value.size()));
        for (std::size_t i = 0; i < N; ++i) {
            int byte = 0;
            if (!Int(value[i], key + "[" + std::to_string(i) + "]", 0, 255, byte))
                return false;
            out[i] = static_cast<std::uint8_t>(byte);
        }
        return true;
    }

    bool Text(const Json& value, const std::string& key, std::string& out) {
        if (!Expect(value, Type::String, key))
            return false;
        out = value.get<std::string>();
        return true;
    }

    bool Bool(const Json& value, const std::string& key, bool& out) {
        if (!Expect(value, Type::Bool, key))
            return false;
        out = value.get<bool>();
        return true;
    }

    using MemberHandler = std::function<bool(const Json&, const std::string&)>;

    // Walks an object's members; each name must be one of handlers (or "comment", a free
    // text allowed in every object).
    bool Members(const Json& object, const std::string& path,
                 const std::map<std::string, MemberHandler>& handlers) {
        // The top level has an empty path, which would leave the message without a key, so it gets
        // a label of its own.
        if (!Expect(object, Type::Object, path.empty() ? "(top level)" : path))
            return false;
        // Members are visited in the order of the file, not of handlers. No key is required: an
        // absent one simply never reaches its handler. A caller that needs a key has to note its
        // arrival, as flash.fail does for command.
        for (const auto& member : object.items()) {
            const std::string& name = member.key();
            const Json& value = member.value();
            const std::string key = Join(path, name);
            // Looked at before the handlers, so no table has to list it. The text must still be a
            // string, and it is dropped here; ParseScenario fetches the top-level one again
            // afterwards.
            if (name == "comment") {
                std::string ignored;
                if (!Text(value, key, ignored))
                    return false;
                continue;
            }
            const auto handler = handlers.find(name);
            if (handler == handlers.end())
                return Fail(key, "unknown key");
            // The handler receives the full path, so it can pass it on to Reader's methods or
            // extend it for nested members.
            if (!handler->second(value, key))
                return false;
        }
        return true;
    }

    // An object from line or node number to offset.
    bool Offsets(const Json& value, const std::string& key, int limit, std::map<int, int>& out) {
        if (!Expect(value, Type::Object, key))
            return false;
        out.clear();
        for (const auto& entry : value.items()) {
            const std::string& name = entry.key();
            const Json& offset = entry.value();
            const std::string member = key + "." + name;
            // Only digits, and at most six of them, so the largest number is 999999 and std::stoi
            // can neither throw nor overflow. Names such as "-1", "+3" and "1e2" are refused here.
            if (name.empty() || name.size() > 6 ||
                name.find_first_not_of("0123456789") != std::string::npos)
                return Fail(member, "must name a line or node by its number");
            const int index = std::stoi(name);
            // Numbering starts at 0: with a limit of 20 the last accepted name is "19".
            if (index >= limit)
                return Fail(member,
                            "is past the panel (" + std::to_string(limit) + " lines or nodes)");
            // out[index] creates the entry and Int fills it in. The range covers the full 16-bit
            // width, so an offset can carry a node from one end to the other: -32768 + 65536 is
            // 32768, which PanelModel clamps to 32767.
            if (!Int(offset, member, -65536, 65536, out[index]))
                return false;
        }
        return true;
    }

    // Touches only the fields whose keys are present. ParseScenario relies on this to lay
    // versions_after over a copy of the controller's versions, so out must hold sensible values on
    // entry.
    bool Versions(const Json& value, const std::string& path, kovsim::Versions& out) {
        return Members(
            value, path,
            {{"ver1", [&](const Json& v, const std::string& k) { return Bytes(v, k, out.byVer1); }},
             {"ver_ex",
              [&](const Json& v, const std::string& k) {
                  // null has a meaning of its own here: it removes the extended version, whereas
                  // leaving the key out keeps the one already in out.
                  if (v.is_null()) {
                      out.byVerEx.reset();
                      return true;
                  }
                  // Filled aside so that byVerEx changes only once all 14 bytes have been
                  // accepted.
                  std::array<std::uint8_t, 14> bytes{};
                  if (!Bytes(v, k, bytes))
                      return false;
                  out.byVerEx = bytes;
                  return true;
              }},
             {"boot", [&](const Json& v, const std::string& k) { return Bytes(v, k, out.byBoot); }},
             {"two_chip",
              [&](const Json& v, const std::string& k) { return Bool(v, k, out.bTwoChip); }}});
    }

private:
    // The caller's string, held by reference, so it must outlive the Reader. It is written only by
    // Fail and is not cleared on success.
    std::string& error_;
};

// Frame models refer to line and node numbers, so they are checked once the panel size
// is known, whatever order the file lists its keys in.
bool ReadFrame(Reader& reader, const Json& value, const std::string& path, int x, int y,
               FrameModel& out) {
    // ParseScenario has held the panel to kMaxNodes before it calls this. Even at the widest sizes
    // a file can give, 255 * 255 = 65025 fits an int.
    const int nodes = x * y;
    return reader.Members(
        value, path,
        {{"base", [&](const Json& v,
                      const std::string& k) { return reader.Int(v, k, -32768, 32767, out.nBase); }},
         {"rx", [&](const Json& v,
                    const std::string& k) { return reader.Offsets(v, k, x, out.mapRxOffset); }},
         {"tx", [&](const Json& v,
                    const std::string& k) { return reader.Offsets(v, k, y, out.mapTxOffset); }},
         {"nodes",
          [&](const Json& v, const std::string& k) {
              return reader.Offsets(v, k, nodes, out.mapNodeOffset);
          }},
         {"map",
          [&](const Json& v, const std::string& k) {
              if (!reader.Expect(v, Type::Array, k))
                  return false;
              // PanelModel looks a node up at y * nX_ + x without testing the size of the map, so
              // this exact count is what keeps its index in range.
              if (v.size() != static_cast<std::size_t>(nodes))
                  return reader.Fail(k, "must list X*Y = " + std::to_string(nodes) +
                                            " values, not " + std::to_string(v.size()));
              // Collected aside so that a partly read map never lands in out. Once vecExplicitMap
              // is set, PanelModel takes the node values from it instead of base, rx, tx and
              // nodes; noise and the unstable step still apply on top.
              std::vector<int> values(v.size());
              for (std::size_t i = 0; i < v.size(); ++i) {
                  if (!reader.Int(v[i], k + "[" + std::to_string(i) + "]", -32768, 32767,
                                  values[i]))
                      return false;
              }
              out.vecExplicitMap = std::move(values);
              return true;
          }},
         {"noise", [&](const Json& v,
                       const std::string& k) { return reader.Int(v, k, 0, 32767, out.nNoise); }},
         {"seed",
          [&](const Json& v, const std::string& k) {
              std::int64_t seed = 0;
              // The upper bound is that of the type, but WholeNumber refuses anything from 9e18 on
              // before the range is tested, so that is the ceiling in practice.
              if (!reader.Int(v, k, 0, std::numeric_limits<std::int64_t>::max(), seed))
                  return false;
              out.nSeed = static_cast<std::uint64_t>(seed);
              return true;
          }},
         {"unstable",
          [&](const Json& v, const std::string& k) {
              if (!reader.Expect(v, Type::Array, k))
                  return false;
              out.vecUnstable.clear();
              for (std::size_t i = 0; i < v.size(); ++i) {
                  int index = 0;
                  // NextFrame uses these numbers directly as indexes into the frame, hence the
                  // limit of nodes - 1. A number given twice is kept twice and gets the step
                  // twice.
                  if (!reader.Int(v[i], k + "[" + std::to_string(i) + "]", 0, nodes - 1, index))
                      return false;
                  out.vecUnstable.push_back(index);
              }
              return true;
          }},
         {"unstable_step",
          [&](const Json& v, const std::string& k) {
              // A negative step is accepted and lowers the node on odd reads. The sum is clamped
              // to 16 bits in PanelModel.
              return reader.Int(v, k, -65536, 65536, out.nUnstableStep);
          }},
         {"zero_reads", [&](const Json& v, const std::string& k) {
              return reader.Int(v, k, 0, 1000000, out.nZeroReads);
          }}});
}

// Reads one entry of drawing.replies. Both touches and event are given as plain lists of three
// numbers, so their length is checked first; only then are the items addressed by position.
bool ReadDrawingReply(Reader& reader, const Json& value, const std::string& path,
                      DrawingReply& out) {
    return reader.Members(value, path,
                          {{"touches",
                            [&](const Json& v, const std::string& k) {
                                if (!reader.Expect(v, Type::Array, k))
                                    return false;
                                if (v.size() > 10)
                                    return reader.Fail(k, "holds at most 10 touches, not " +
                                                              std::to_string(v.size()));
                                for (std::size_t i = 0; i < v.size(); ++i) {
                                    const std::string item = k + "[" + std::to_string(i) + "]";
                                    if (!reader.Expect(v[i], Type::Array, item))
                                        return false;
                                    if (v[i].size() != 3)
                                        return reader.Fail(item, "must be [id, x, y]");
                                    std::array<int, 3> touch{};
                                    // The chain stops at the first number refused, so the message
                                    // names exactly that one, for instance
                                    // "drawing.replies[0].touches[1][2]" for the y of the second
                                    // touch.
                                    if (!reader.Int(v[i][0], item + "[0]", 0, 255, touch[0]) ||
                                        !reader.Int(v[i][1], item + "[1]", 0, 65535, touch[1]) ||
                                        !reader.Int(v[i][2], item + "[2]", 0, 65535, touch[2]))
                                        return false;
                                    out.vecTouches.push_back(touch);
                                }
                                return true;
                            }},
                           {"event",
                            [&](const Json& v, const std::string& k) {
                                if (v.is_null()) {
                                    out.event.reset();
                                    return true;
                                }
                                if (!reader.Expect(v, Type::Array, k))
                                    return false;
                                if (v.size() != 3)
                                    return reader.Fail(k, "must be [region, result, line]");
                                std::array<int, 3> event{};
                                // The first two numbers must fit in four bits each and the third
                                // in a byte. They go through a local array, so out.event is set
                                // only when all three have passed.
                                if (!reader.Int(v[0], k + "[0]", 0, 15, event[0]) ||
                                    !reader.Int(v[1], k + "[1]", 0, 15, event[1]) ||
                                    !reader.Int(v[2], k + "[2]", 0, 255, event[2]))
                                    return false;
                                out.event = event;
                                return true;
                            }},
                           {"repeat", [&](const Json& v, const std::string& k) {
                                return reader.Int(v, k, 1, 10000000, out.nRepeat);
                            }}});
}

} // namespace

// On failure error holds one message and out is untouched. On success error is left as the caller
// passed it, so the return value is what tells the outcome.
bool ParseScenario(const std::string& text, Scenario& out, std::string& error) {
    Json root;
    std::string jsonError;
    if (!ParseDocument(text, root, jsonError)) {
        error = "scenario is not valid JSON: " + jsonError;
        return false;
    }
    Scenario s = DefaultScenario();
    Reader reader(error);
    // Both point into root, which must therefore stay alive and unchanged until they have been
    // read further down. A null pointer means the file doesn't have the key.
    const Json* framesValue = nullptr;
    const Json* versionsAfterValue = nullptr;
    // Only decides which key the message about too many nodes names.
    bool bPanelGiven = false;

    // The handlers capture the locals by reference and run only during this call. They store into
    // s as they go, so a refusal leaves s partly filled, and it is then discarded. Nested tables
    // build their paths from the one they are given, so "usb" leads to "usb.vid".
    const bool ok = reader.Members(
        root, "",
        {{"usb",
          [&](const Json& v, const std::string& path) {
              return reader.Members(
                  v, path,
                  {{"vid",
                    [&](const Json& w, const std::string& k) {
                        // Read as an int first, so that a value above 65535 is refused rather than
                        // cut to 16 bits. JSON has no hexadecimal numbers: the default 0x2B4C
                        // would be written 11084 in a file.
                        int vid = 0;
                        if (!reader.Int(w, k, 0, 0xFFFF, vid))
                            return false;
                        s.nVid = static_cast<std::uint16_t>(vid);
                        return true;
                    }},
                   {"pid",
                    [&](const Json& w, const std::string& k) {
                        int pid = 0;
                        if (!reader.Int(w, k, 0, 0xFFFF, pid))
                            return false;
                        s.nPid = static_cast<std::uint16_t>(pid);
                        return true;
                    }},
                   {"instance",
                    [&](const Json& w, const std::string& k) {
                        return reader.Text(w, k, s.strInstance);
                    }},
                   {"manufacturer",
                    [&](const Json& w, const std::string& k) {
                        return reader.Text(w, k, s.strManufacturer);
                    }},
                   {"product",
                    [&](const Json& w, const std::string& k) {
                        return reader.Text(w, k, s.strProduct);
                    }},
                   {"serial", [&](const Json& w,
                                  const std::string& k) { return reader.Text(w, k, s.strSerial); }},
                   {"mode_form", [&](const Json& w, const std::string& k) {
                        if (!reader.Int(w, k, 210, 211, s.nModeForm))
                            return false;
                        return true;
                    }}});
          }},
         {"mode",
          [&](const Json& v, const std::string& k) {
              std::string mode;
              if (!reader.Text(v, k, mode))
                  return false;
              if (mode != "rom" && mode != "dfu")
                  return reader.Fail(k, "must be \"rom\" or \"dfu\", not \"" + mode + "\"");
              // Only "rom" and "dfu" get this far, so one comparison settles both. The match is
              // exact, and "DFU" is refused above.
              s.bStartInDfu = mode == "dfu";
              return true;
          }},
         {"versions",
          [&](const Json& v, const std::string& k) { return reader.Versions(v, k, s.versions); }},
         {"panel",
          [&](const Json& v, const std::string& path) {
              bPanelGiven = true;
              return reader.Members(
                  v, path,
                  {{"x", [&](const Json& w,
                             const std::string& k) { return reader.Int(w, k, 1, 255, s.nX); }},
                   {"y", [&](const Json& w,
                             const std::string& k) { return reader.Int(w, k, 1, 255, s.nY); }},
                   {"x_master",
                    [&](const Json& w, const std::string& k) {
                        // Only the general range can be tested at this point. The comparison with
                        // panel.x waits until the walk is over, because x may come later in the
                        // file or stay at its default.
                        return reader.Int(w, k, 0, 255, s.nXMaster);
                    }},
                   {"params", [&](const Json& w, const std::string& k) {
                        return reader.Bytes(w, k, s.byPanelParams);
                    }}});
          }},
         {"frames",
          [&](const Json& v, const std::string& k) {
              if (!reader.Expect(v, Type::Object, k))
                  return false;
              // v refers to a node inside root, so its address stays valid after this handler
              // returns.
              framesValue = &v;
              return true;
          }},
         {"drawing",
          [&](const Json& v, const std::string& path) {
              return reader.Members(
                  v, path,
                  {{"replies", [&](const Json& w, const std::string& k) {
                        if (!reader.Expect(w, Type::Array, k))
                            return false;
                        for (std::size_t i = 0; i < w.size(); ++i) {
                            // A new object for each entry, because ReadDrawingReply adds touches
                            // without clearing the list. Reusing one would carry the touches of
                            // one reply into the next.
                            DrawingReply reply;
                            if (!ReadDrawingReply(reader, w[i], k + "[" + std::to_string(i) + "]",
                                                  reply))
                                return false;
                            s.vecDrawingReplies.push_back(reply);
                        }
                        return true;
                    }}});
          }},
         {"flash",
          [&](const Json& v, const std::string& path) {
              return reader.Members(
                  v, path,
                  {{"dfu_enter_ms",
                    [&](const Json& w, const std::string& k) {
                        return reader.Int(w, k, 0, 3600000, s.nDfuEnterMs);
                    }},
                   {"fail",
                    [&](const Json& w, const std::string& k) {
                        if (!reader.Expect(w, Type::Array, k))
                            return false;
                        for (std::size_t i = 0; i < w.size(); ++i) {
                            FlashFailure failure;
                            const std::string item = k + "[" + std::to_string(i) + "]";
                            // Members does not insist on any key, so this records that command was
                            // seen. An entry that gives only times is refused after the walk.
                            bool bCommand = false;
                            if (!reader.Members(
                                    w[i], item,
                                    {{"command",
                                      [&](const Json& x, const std::string& key) {
                                          bCommand = true;
                                          return reader.Int(x, key, 0, 255, failure.nCommand);
                                      }},
                                     {"times", [&](const Json& x, const std::string& key) {
                                          return reader.Int(x, key, 0, 1000000, failure.nTimes);
                                      }}}))
                                return false;
                            if (!bCommand)
                                return reader.Fail(item + ".command", "is missing");
                            s.vecFlashFail.push_back(failure);
                        }
                        return true;
                    }},
                   {"dump",
                    [&](const Json& w, const std::string& k) {
                        return reader.Text(w, k, s.strFlashDump);
                    }},
                   {"size",
                    [&](const Json& w, const std::string& k) {
                        std::int64_t bytes = 0;
                        // Up to the whole 32-bit address space of the chip.
                        if (!reader.Int(w, k, 1, std::int64_t{1} << 32, bytes))
                            return false;
                        s.nFlashBytes = static_cast<std::uint64_t>(bytes);
                        return true;
                    }},
                   {"mode_after",
                    [&](const Json& w, const std::string& k) {
                        std::string mode;
                        if (!reader.Text(w, k, mode))
                            return false;
                        if (mode != "rom" && mode != "dfu")
                            return reader.Fail(k,
                                               "must be \"rom\" or \"dfu\", not \"" + mode + "\"");
                        s.bDfuAfterUpdate = mode == "dfu";
                        return true;
                    }},
                   {"versions_after", [&](const Json& w, const std::string& k) {
                        if (!reader.Expect(w, Type::Object, k))
                            return false;
                        // The contents are read after the walk, once s.versions is final, so a
                        // mistake inside this object is reported only when the rest of the walk
                        // has passed.
                        versionsAfterValue = &w;
                        return true;
                    }}});
          }},
         {"faults",
          [&](const Json& v, const std::string& path) {
              return reader.Members(v, path,
                                    {{"latency_us",
                                      [&](const Json& w, const std::string& k) {
                                          return reader.Int(w, k, 0, 10000000, s.nLatencyUs);
                                      }},
                                     {"read_fail_every",
                                      [&](const Json& w, const std::string& k) {
                                          return reader.Int(w, k, 0, 1000000000, s.nReadFailEvery);
                                      }},
                                     {"read_fail_after",
                                      [&](const Json& w, const std::string& k) {
                                          return reader.Int(w, k, 0, 1000000000, s.nReadFailAfter);
                                      }},
                                     {"read_fail_count",
                                      [&](const Json& w, const std::string& k) {
                                          return reader.Int(w, k, 0, 1000000000, s.nReadFailCount);
                                      }},
                                     {"garbage_every",
                                      [&](const Json& w, const std::string& k) {
                                          return reader.Int(w, k, 0, 1000000000, s.nGarbageEvery);
                                      }},
                                     {"unplug_after",
                                      [&](const Json& w, const std::string& k) {
                                          return reader.Int(w, k, 1, 1000000000, s.nUnplugAfter);
                                      }},
                                     {"replug_ms", [&](const Json& w, const std::string& k) {
                                          int ms = 0;
                                          if (!reader.Int(w, k, 0, 3600000, ms))
                                              return false;
                                          s.nReplugMs = ms;
                                          return true;
                                      }}});
          }},
         {"dongle", [&](const Json& v, const std::string& path) {
              return reader.Members(v, path,
                                    {{"port",
                                      [&](const Json& w, const std::string& k) {
                                          return reader.Int(w, k, 0, 255, s.nDonglePort);
                                      }},
                                     {"version",
                                      [&](const Json& w, const std::string& k) {
                                          // Records that the file gave a version. It is set before
                                          // the bytes are checked, which has no effect outside
                                          // because a bad list discards s.
                                          s.bDongleVersionSet = true;
                                          return reader.Bytes(w, k, s.byDongleVersion);
                                      }},
                                     {"status",
                                      [&](const Json& w, const std::string& k) {
                                          return reader.Int(w, k, 0, 0xFFFF, s.nDongleStatus);
                                      }},
                                     {"noise_frames", [&](const Json& w, const std::string& k) {
                                          return reader.Bool(w, k, s.bDongleNoise);
                                      }}});
          }}});
    // Reader has already put the message into error.
    if (!ok)
        return false;
    // The top-level comment is kept for the log.
    if (const auto comment = root.find("comment"); comment != root.end())
        s.strComment = comment->get<std::string>();

    // Tested after the walk because x and y are separate keys and either may be left at its
    // default. Each can be in range alone while the product is not: 255 by 255 makes 65025 nodes.
    if (s.nX * s.nY > kMaxNodes)
        return reader.Fail(bPanelGiven ? "panel.x" : "panel",
                           "X*Y = " + std::to_string(s.nX * s.nY) + " is above " +
                               std::to_string(kMaxNodes) + " nodes");
    // Equality is accepted: with x = 20, x_master may be 20 but not 21.
    if (s.nXMaster > s.nX)
        return reader.Fail("panel.x_master", "is above panel.x");

    // The versions after an update start from the controller's own, wherever the file
    // lists them.
    if (versionsAfterValue != nullptr) {
        // A copy, so that s.versions keeps describing the controller before the update. If the
        // file gives only boot under versions_after, the other version fields carry over from it.
        kovsim::Versions after = s.versions;
        if (!reader.Versions(*versionsAfterValue, "flash.versions_after", after))
            return false;
        s.versionsAfter = after;
    }

    // Without this key the default models stay in place, and the same goes for each mode the
    // object doesn't mention.
    if (framesValue != nullptr) {
        for (const auto& member : framesValue->items()) {
            const std::string& name = member.key();
            const Json& value = member.value();
            const std::string key = "frames." + name;
            // This loop does the work of Members for the object, so it has to pass over the
            // free-text member itself.
            if (name == "comment")
                continue;
            if (name != "single" && name != "diff" && name != "tdm" && name != "single3")
                return reader.Fail(key, "unknown key (test modes: single, diff, tdm, single3)");
            // A mode given in the file starts from an empty model, not the healthy default,
            // so that what the file says is the whole of the frame.
            FrameModel model;
            // s.nX and s.nY are final by now and set the limits: on a panel of 20 by 10 a map must
            // list 200 values, and the highest unstable node is 199.
            if (!ReadFrame(reader, value, key, s.nX, s.nY, model))
                return false;
            s.frames[name] = model;
        }
    }
    // Nothing can be refused after this point, so out is either replaced as a whole or not
    // touched.
    out = std::move(s);
    return true;
}

bool LoadScenarioFile(const std::string& path, Scenario& out, std::string& error) {
    // Binary mode hands the bytes to the parser as they are, without the newline translation that
    // text mode does on Windows.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open scenario file " + path;
        return false;
    }
    std::ostringstream text;
    // Copies the whole file in one step. An empty file leaves text empty, and the parser then
    // refuses it as invalid JSON.
    text << file.rdbuf();
    if (!ParseScenario(text.str(), out, error)) {
        // Puts the file in front of the message, giving for instance "demo.json: scenario key
        // 'panel.x': must be a number, not a string".
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace kovsim
