#include "scenario.h"

#include "json.h"

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

namespace kovsim {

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
    s.frames["single3"] = single;
    return s;
}

namespace {

using Type = JsonValue::Type;

std::string Join(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
}

class Reader {
public:
    explicit Reader(std::string& error) : error_(error) {}

    bool Fail(const std::string& key, const std::string& what) {
        error_ = "scenario key '" + key + "': " + what;
        return false;
    }

    bool Expect(const JsonValue& value, Type type, const std::string& key) {
        if (value.type == type)
            return true;
        return Fail(key, std::string("must be ") + JsonValue::TypeName(type) + ", not " +
                             JsonValue::TypeName(value.type));
    }

    bool Int(const JsonValue& value, const std::string& key, std::int64_t low, std::int64_t high,
             std::int64_t& out) {
        if (!Expect(value, Type::Number, key))
            return false;
        if (!value.isInteger)
            return Fail(key, "must be a whole number");
        if (value.integer < low || value.integer > high)
            return Fail(key, "must be between " + std::to_string(low) + " and " +
                                 std::to_string(high) + ", not " + std::to_string(value.integer));
        out = value.integer;
        return true;
    }

    bool Int(const JsonValue& value, const std::string& key, std::int64_t low, std::int64_t high,
             int& out) {
        std::int64_t wide = 0;
        if (!Int(value, key, low, high, wide))
            return false;
        out = static_cast<int>(wide);
        return true;
    }

    template <std::size_t N>
    bool Bytes(const JsonValue& value, const std::string& key, std::array<std::uint8_t, N>& out) {
        if (!Expect(value, Type::Array, key))
            return false;
        if (value.items.size() != N)
            return Fail(key, "must list " + std::to_string(N) + " numbers, not " +
                                 std::to_string(value.items.size()));
        for (std::size_t i = 0; i < N; ++i) {
            int byte = 0;
            if (!Int(value.items[i], key + "[" + std::to_string(i) + "]", 0, 255, byte))
                return false;
            out[i] = static_cast<std::uint8_t>(byte);
        }
        return true;
    }

    bool Text(const JsonValue& value, const std::string& key, std::string& out) {
        if (!Expect(value, Type::String, key))
            return false;
        out = value.text;
        return true;
    }

    bool Bool(const JsonValue& value, const std::string& key, bool& out) {
        if (!Expect(value, Type::Bool, key))
            return false;
        out = value.boolean;
        return true;
    }

    using MemberHandler = std::function<bool(const JsonValue&, const std::string&)>;

    // Walks an object's members; each name must be one of handlers (or "comment", a free
    // text allowed in every object).
    bool Members(const JsonValue& object, const std::string& path,
                 const std::map<std::string, MemberHandler>& handlers) {
        if (!Expect(object, Type::Object, path.empty() ? "(top level)" : path))
            return false;
        for (const auto& [name, value] : object.members) {
            const std::string key = Join(path, name);
            if (name == "comment") {
                std::string ignored;
                if (!Text(value, key, ignored))
                    return false;
                continue;
            }
            const auto handler = handlers.find(name);
            if (handler == handlers.end())
                return Fail(key, "unknown key");
            if (!handler->second(value, key))
                return false;
        }
        return true;
    }

    // An object from line or node number to offset.
    bool Offsets(const JsonValue& value, const std::string& key, int limit,
                 std::map<int, int>& out) {
        if (!Expect(value, Type::Object, key))
            return false;
        out.clear();
        for (const auto& [name, offset] : value.members) {
            const std::string member = key + "." + name;
            if (name.empty() || name.size() > 6 ||
                name.find_first_not_of("0123456789") != std::string::npos)
                return Fail(member, "must name a line or node by its number");
            const int index = std::stoi(name);
            if (index >= limit)
                return Fail(member,
                            "is past the panel (" + std::to_string(limit) + " lines or nodes)");
            if (!Int(offset, member, -65536, 65536, out[index]))
                return false;
        }
        return true;
    }

    bool Versions(const JsonValue& value, const std::string& path, kovsim::Versions& out) {
        return Members(value, path,
                       {{"ver1", [&](const JsonValue& v,
                                     const std::string& k) { return Bytes(v, k, out.byVer1); }},
                        {"ver_ex",
                         [&](const JsonValue& v, const std::string& k) {
                             if (v.type == Type::Null) {
                                 out.byVerEx.reset();
                                 return true;
                             }
                             std::array<std::uint8_t, 14> bytes{};
                             if (!Bytes(v, k, bytes))
                                 return false;
                             out.byVerEx = bytes;
                             return true;
                         }},
                        {"boot", [&](const JsonValue& v,
                                     const std::string& k) { return Bytes(v, k, out.byBoot); }},
                        {"two_chip", [&](const JsonValue& v, const std::string& k) {
                             return Bool(v, k, out.bTwoChip);
                         }}});
    }

private:
    std::string& error_;
};

// Frame models refer to line and node numbers, so they are checked once the panel size
// is known, whatever order the file lists its keys in.
bool ReadFrame(Reader& reader, const JsonValue& value, const std::string& path, int x, int y,
               FrameModel& out) {
    const int nodes = x * y;
    return reader.Members(
        value, path,
        {{"base", [&](const JsonValue& v,
                      const std::string& k) { return reader.Int(v, k, -32768, 32767, out.nBase); }},
         {"rx", [&](const JsonValue& v,
                    const std::string& k) { return reader.Offsets(v, k, x, out.mapRxOffset); }},
         {"tx", [&](const JsonValue& v,
                    const std::string& k) { return reader.Offsets(v, k, y, out.mapTxOffset); }},
         {"nodes",
          [&](const JsonValue& v, const std::string& k) {
              return reader.Offsets(v, k, nodes, out.mapNodeOffset);
          }},
         {"map",
          [&](const JsonValue& v, const std::string& k) {
              if (!reader.Expect(v, Type::Array, k))
                  return false;
              if (v.items.size() != static_cast<std::size_t>(nodes))
                  return reader.Fail(k, "must list X*Y = " + std::to_string(nodes) +
                                            " values, not " + std::to_string(v.items.size()));
              std::vector<int> values(v.items.size());
              for (std::size_t i = 0; i < v.items.size(); ++i) {
                  if (!reader.Int(v.items[i], k + "[" + std::to_string(i) + "]", -32768, 32767,
                                  values[i]))
                      return false;
              }
              out.vecExplicitMap = std::move(values);
              return true;
          }},
         {"noise", [&](const JsonValue& v,
                       const std::string& k) { return reader.Int(v, k, 0, 32767, out.nNoise); }},
         {"seed",
          [&](const JsonValue& v, const std::string& k) {
              std::int64_t seed = 0;
              if (!reader.Int(v, k, 0, std::numeric_limits<std::int64_t>::max(), seed))
                  return false;
              out.nSeed = static_cast<std::uint64_t>(seed);
              return true;
          }},
         {"unstable",
          [&](const JsonValue& v, const std::string& k) {
              if (!reader.Expect(v, Type::Array, k))
                  return false;
              out.vecUnstable.clear();
              for (std::size_t i = 0; i < v.items.size(); ++i) {
                  int index = 0;
                  if (!reader.Int(v.items[i], k + "[" + std::to_string(i) + "]", 0, nodes - 1,
                                  index))
                      return false;
                  out.vecUnstable.push_back(index);
              }
              return true;
          }},
         {"unstable_step",
          [&](const JsonValue& v, const std::string& k) {
              return reader.Int(v, k, -65536, 65536, out.nUnstableStep);
          }},
         {"zero_reads", [&](const JsonValue& v, const std::string& k) {
              return reader.Int(v, k, 0, 1000000, out.nZeroReads);
          }}});
}

bool ReadDrawingReply(Reader& reader, const JsonValue& value, const std::string& path,
                      DrawingReply& out) {
    return reader.Members(
        value, path,
        {{"touches",
          [&](const JsonValue& v, const std::string& k) {
              if (!reader.Expect(v, Type::Array, k))
                  return false;
              if (v.items.size() > 10)
                  return reader.Fail(k, "holds at most 10 touches, not " +
                                            std::to_string(v.items.size()));
              for (std::size_t i = 0; i < v.items.size(); ++i) {
                  const std::string item = k + "[" + std::to_string(i) + "]";
                  if (!reader.Expect(v.items[i], Type::Array, item))
                      return false;
                  if (v.items[i].items.size() != 3)
                      return reader.Fail(item, "must be [id, x, y]");
                  std::array<int, 3> touch{};
                  if (!reader.Int(v.items[i].items[0], item + "[0]", 0, 255, touch[0]) ||
                      !reader.Int(v.items[i].items[1], item + "[1]", 0, 65535, touch[1]) ||
                      !reader.Int(v.items[i].items[2], item + "[2]", 0, 65535, touch[2]))
                      return false;
                  out.vecTouches.push_back(touch);
              }
              return true;
          }},
         {"event",
          [&](const JsonValue& v, const std::string& k) {
              if (v.type == Type::Null) {
                  out.event.reset();
                  return true;
              }
              if (!reader.Expect(v, Type::Array, k))
                  return false;
              if (v.items.size() != 3)
                  return reader.Fail(k, "must be [region, result, line]");
              std::array<int, 3> event{};
              if (!reader.Int(v.items[0], k + "[0]", 0, 15, event[0]) ||
                  !reader.Int(v.items[1], k + "[1]", 0, 15, event[1]) ||
                  !reader.Int(v.items[2], k + "[2]", 0, 255, event[2]))
                  return false;
              out.event = event;
              return true;
          }},
         {"repeat", [&](const JsonValue& v, const std::string& k) {
              return reader.Int(v, k, 1, 10000000, out.nRepeat);
          }}});
}

} // namespace

bool ParseScenario(const std::string& text, Scenario& out, std::string& error) {
    JsonValue root;
    std::string jsonError;
    if (!ParseJson(text, root, jsonError)) {
        error = "scenario is not valid JSON: " + jsonError;
        return false;
    }
    Scenario s = DefaultScenario();
    Reader reader(error);
    const JsonValue* framesValue = nullptr;
    const JsonValue* versionsAfterValue = nullptr;
    bool bPanelGiven = false;

    const bool ok = reader.Members(
        root, "",
        {{"usb",
          [&](const JsonValue& v, const std::string& path) {
              return reader.Members(
                  v, path,
                  {{"vid",
                    [&](const JsonValue& w, const std::string& k) {
                        int vid = 0;
                        if (!reader.Int(w, k, 0, 0xFFFF, vid))
                            return false;
                        s.nVid = static_cast<std::uint16_t>(vid);
                        return true;
                    }},
                   {"pid",
                    [&](const JsonValue& w, const std::string& k) {
                        int pid = 0;
                        if (!reader.Int(w, k, 0, 0xFFFF, pid))
                            return false;
                        s.nPid = static_cast<std::uint16_t>(pid);
                        return true;
                    }},
                   {"instance",
                    [&](const JsonValue& w, const std::string& k) {
                        return reader.Text(w, k, s.strInstance);
                    }},
                   {"manufacturer",
                    [&](const JsonValue& w, const std::string& k) {
                        return reader.Text(w, k, s.strManufacturer);
                    }},
                   {"product",
                    [&](const JsonValue& w, const std::string& k) {
                        return reader.Text(w, k, s.strProduct);
                    }},
                   {"serial", [&](const JsonValue& w,
                                  const std::string& k) { return reader.Text(w, k, s.strSerial); }},
                   {"mode_form", [&](const JsonValue& w, const std::string& k) {
                        if (!reader.Int(w, k, 210, 211, s.nModeForm))
                            return false;
                        return true;
                    }}});
          }},
         {"mode",
          [&](const JsonValue& v, const std::string& k) {
              std::string mode;
              if (!reader.Text(v, k, mode))
                  return false;
              if (mode != "rom" && mode != "dfu")
                  return reader.Fail(k, "must be \"rom\" or \"dfu\", not \"" + mode + "\"");
              s.bStartInDfu = mode == "dfu";
              return true;
          }},
         {"versions", [&](const JsonValue& v,
                          const std::string& k) { return reader.Versions(v, k, s.versions); }},
         {"panel",
          [&](const JsonValue& v, const std::string& path) {
              bPanelGiven = true;
              return reader.Members(
                  v, path,
                  {{"x", [&](const JsonValue& w,
                             const std::string& k) { return reader.Int(w, k, 1, 255, s.nX); }},
                   {"y", [&](const JsonValue& w,
                             const std::string& k) { return reader.Int(w, k, 1, 255, s.nY); }},
                   {"x_master",
                    [&](const JsonValue& w, const std::string& k) {
                        return reader.Int(w, k, 0, 255, s.nXMaster);
                    }},
                   {"params", [&](const JsonValue& w, const std::string& k) {
                        return reader.Bytes(w, k, s.byPanelParams);
                    }}});
          }},
         {"frames",
          [&](const JsonValue& v, const std::string& k) {
              if (!reader.Expect(v, Type::Object, k))
                  return false;
              framesValue = &v;
              return true;
          }},
         {"drawing",
          [&](const JsonValue& v, const std::string& path) {
              return reader.Members(
                  v, path,
                  {{"replies", [&](const JsonValue& w, const std::string& k) {
                        if (!reader.Expect(w, Type::Array, k))
                            return false;
                        for (std::size_t i = 0; i < w.items.size(); ++i) {
                            DrawingReply reply;
                            if (!ReadDrawingReply(reader, w.items[i],
                                                  k + "[" + std::to_string(i) + "]", reply))
                                return false;
                            s.vecDrawingReplies.push_back(reply);
                        }
                        return true;
                    }}});
          }},
         {"flash",
          [&](const JsonValue& v, const std::string& path) {
              return reader.Members(
                  v, path,
                  {{"dfu_enter_ms",
                    [&](const JsonValue& w, const std::string& k) {
                        return reader.Int(w, k, 0, 3600000, s.nDfuEnterMs);
                    }},
                   {"fail",
                    [&](const JsonValue& w, const std::string& k) {
                        if (!reader.Expect(w, Type::Array, k))
                            return false;
                        for (std::size_t i = 0; i < w.items.size(); ++i) {
                            FlashFailure failure;
                            const std::string item = k + "[" + std::to_string(i) + "]";
                            bool bCommand = false;
                            if (!reader.Members(
                                    w.items[i], item,
                                    {{"command",
                                      [&](const JsonValue& x, const std::string& key) {
                                          bCommand = true;
                                          return reader.Int(x, key, 0, 255, failure.nCommand);
                                      }},
                                     {"times", [&](const JsonValue& x, const std::string& key) {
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
                    [&](const JsonValue& w, const std::string& k) {
                        return reader.Text(w, k, s.strFlashDump);
                    }},
                   {"mode_after",
                    [&](const JsonValue& w, const std::string& k) {
                        std::string mode;
                        if (!reader.Text(w, k, mode))
                            return false;
                        if (mode != "rom" && mode != "dfu")
                            return reader.Fail(k,
                                               "must be \"rom\" or \"dfu\", not \"" + mode + "\"");
                        s.bDfuAfterUpdate = mode == "dfu";
                        return true;
                    }},
                   {"versions_after", [&](const JsonValue& w, const std::string& k) {
                        if (!reader.Expect(w, Type::Object, k))
                            return false;
                        versionsAfterValue = &w;
                        return true;
                    }}});
          }},
         {"faults",
          [&](const JsonValue& v, const std::string& path) {
              return reader.Members(v, path,
                                    {{"latency_us",
                                      [&](const JsonValue& w, const std::string& k) {
                                          return reader.Int(w, k, 0, 10000000, s.nLatencyUs);
                                      }},
                                     {"read_fail_every",
                                      [&](const JsonValue& w, const std::string& k) {
                                          return reader.Int(w, k, 0, 1000000000, s.nReadFailEvery);
                                      }},
                                     {"garbage_every",
                                      [&](const JsonValue& w, const std::string& k) {
                                          return reader.Int(w, k, 0, 1000000000, s.nGarbageEvery);
                                      }},
                                     {"unplug_after",
                                      [&](const JsonValue& w, const std::string& k) {
                                          return reader.Int(w, k, 1, 1000000000, s.nUnplugAfter);
                                      }},
                                     {"replug_ms", [&](const JsonValue& w, const std::string& k) {
                                          int ms = 0;
                                          if (!reader.Int(w, k, 0, 3600000, ms))
                                              return false;
                                          s.nReplugMs = ms;
                                          return true;
                                      }}});
          }},
         {"dongle", [&](const JsonValue& v, const std::string& path) {
              return reader.Members(
                  v, path,
                  {{"port",
                    [&](const JsonValue& w, const std::string& k) {
                        return reader.Int(w, k, 0, 255, s.nDonglePort);
                    }},
                   {"version",
                    [&](const JsonValue& w, const std::string& k) {
                        s.bDongleVersionSet = true;
                        return reader.Bytes(w, k, s.byDongleVersion);
                    }},
                   {"status",
                    [&](const JsonValue& w, const std::string& k) {
                        return reader.Int(w, k, 0, 0xFFFF, s.nDongleStatus);
                    }},
                   {"noise_frames", [&](const JsonValue& w, const std::string& k) {
                        return reader.Bool(w, k, s.bDongleNoise);
                    }}});
          }}});
    if (!ok)
        return false;
    // The top-level comment is kept for the log.
    if (const JsonValue* comment = root.Find("comment"))
        s.strComment = comment->text;

    if (s.nX * s.nY > kMaxNodes)
        return reader.Fail(bPanelGiven ? "panel.x" : "panel",
                           "X*Y = " + std::to_string(s.nX * s.nY) + " is above " +
                               std::to_string(kMaxNodes) + " nodes");
    if (s.nXMaster > s.nX)
        return reader.Fail("panel.x_master", "is above panel.x");

    // The versions after an update start from the controller's own, wherever the file
    // lists them.
    if (versionsAfterValue != nullptr) {
        kovsim::Versions after = s.versions;
        if (!reader.Versions(*versionsAfterValue, "flash.versions_after", after))
            return false;
        s.versionsAfter = after;
    }

    if (framesValue != nullptr) {
        for (const auto& [name, value] : framesValue->members) {
            const std::string key = "frames." + name;
            if (name == "comment")
                continue;
            if (name != "single" && name != "diff" && name != "tdm" && name != "single3")
                return reader.Fail(key, "unknown key (test modes: single, diff, tdm, single3)");
            // A mode given in the file starts from an empty model, not the healthy default,
            // so that what the file says is the whole of the frame.
            FrameModel model;
            if (!ReadFrame(reader, value, key, s.nX, s.nY, model))
                return false;
            s.frames[name] = model;
        }
    }
    out = std::move(s);
    return true;
}

bool LoadScenarioFile(const std::string& path, Scenario& out, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open scenario file " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!ParseScenario(text.str(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace kovsim
