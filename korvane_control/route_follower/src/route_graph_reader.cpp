// The streaming reader of a GeoJSON route graph file: the events of the text turned into the
// Points and LineStrings of its features, with the rules that refuse a file that is no usable
// route graph.
#include "route_graph_reader.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "korvane_common/conversions.hpp"
#include "korvane_common/errors.hpp"
#include "korvane_common/json_reader.hpp"
#include "korvane_common/number_text.hpp"
#include "korvane_common/value.hpp"

namespace korvane_route_follower
{
namespace
{

using korvane_common::Value;
using korvane_common::ValueError;

// The printed form (value_repr) of a list or mapping met where a number belongs, built from
// its events without a document tree: a repeated key keeps its first place and the later
// value, as in the tree. Nesting of any depth costs no recursion.
class ContainerText
{
public:
  bool active() const {return !frames_.empty();}

  void open(bool is_object) {frames_.push_back(Frame{is_object, {}, {}, {}});}
  void key(const std::string & key) {frames_.back().key = key;}
  void scalar(const Value & value) {add(korvane_common::value_repr(value));}

  // Closes the innermost container; true when that was the outermost one, whose text
  // text() then holds.
  bool close()
  {
    Frame & frame = frames_.back();
    std::string printed(1, frame.is_object ? '{' : '[');
    for (std::size_t i = 0; i < frame.items.size(); ++i) {
      printed += i ? ", " : "";
      if (frame.is_object) {
        printed += korvane_common::quoted_text(frame.keys[i]) + ": ";
      }
      printed += frame.items[i];
    }
    printed += frame.is_object ? '}' : ']';
    frames_.pop_back();
    if (frames_.empty()) {
      text_ = std::move(printed);
      return true;
    }
    add(std::move(printed));
    return false;
  }

  const std::string & text() const {return text_;}

private:
  struct Frame
  {
    bool is_object;
    std::string key;  // of the member whose value comes next
    std::vector<std::string> keys;  // of an object, beside its items
    std::vector<std::string> items;
    std::unordered_map<std::string, std::size_t> place{};  // of each key, in an object
  };

  void add(std::string printed)
  {
    Frame & frame = frames_.back();
    if (!frame.is_object) {
      frame.items.push_back(std::move(printed));
      return;
    }
    const auto [at, is_new] = frame.place.emplace(frame.key, frame.items.size());
    if (!is_new) {
      frame.items[at->second] = std::move(printed);
      return;
    }
    frame.keys.push_back(frame.key);
    frame.items.push_back(std::move(printed));
  }

  std::vector<Frame> frames_;
  std::string text_;
};

// The events of the lists and mappings met where a number belongs. Such a value never
// converts, so its printed form is wanted only when a rule reports it: until then its events
// are kept as they came, which costs little (a LineString's coordinates are lists of lists).
class ContainerLog
{
public:
  bool active() const {return depth_ > 0;}
  std::size_t size() const {return events_.size();}
  void clear() {events_.clear();}

  void open(bool is_object) {events_.push_back({is_object ? kObject : kArray, {}}); ++depth_;}
  void key(const std::string & key) {events_.push_back({kKey, Value(key)});}
  void scalar(Value value) {events_.push_back({kScalar, std::move(value)});}
  // True when the outermost container closed.
  bool close()
  {
    events_.push_back({kClose, {}});
    return --depth_ == 0;
  }

  // The printed form of the container whose events start at `first`.
  std::string printed(std::size_t first) const
  {
    ContainerText text;
    for (std::size_t i = first; i < events_.size(); ++i) {
      const Event & event = events_[i];
      switch (event.kind) {
        case kArray:
        case kObject:
          text.open(event.kind == kObject);
          break;
        case kKey:
          text.key(event.value.get_ref<const std::string &>());
          break;
        case kScalar:
          text.scalar(event.value);
          break;
        case kClose:
          if (text.close()) {
            return text.text();
          }
          break;
      }
    }
    return text.text();
  }

private:
  enum Kind : std::uint8_t {kArray, kObject, kKey, kScalar, kClose};
  struct Event
  {
    Kind kind;
    Value value;
  };
  std::vector<Event> events_;
  std::size_t depth_ = 0;
};

// A member that converts to a number: absent, a plain value, or a list or mapping (which
// never converts), kept as its events from `first_event` on.
struct Member
{
  enum class Kind : std::uint8_t {kAbsent, kValue, kContainer};
  Kind kind = Kind::kAbsent;
  Value value;
  std::size_t first_event = 0;
};

// Whether a member that must be an object is missing (an empty object stands in), an object,
// or something else.
enum class Presence : std::uint8_t {kAbsent, kObject, kOther};

enum class GeometryType : std::uint8_t {kOther, kPoint, kLineString};

// What the rules read of one feature, gathered from its events; a repeated member replaces
// the earlier one whole.
struct FeatureMembers
{
  Presence geometry = Presence::kAbsent;
  Presence properties = Presence::kAbsent;
  GeometryType type = GeometryType::kOther;
  bool has_coordinates = false;
  bool coordinates_array = false;
  std::size_t coordinate_count = 0;  // counted up to two
  Member x;
  Member y;
  Member id;
  Member start_id;
  Member end_id;
  Member length;

  // A new feature; the members' values stay allocated for the next ones.
  void reset()
  {
    geometry = properties = Presence::kAbsent;
    reset_geometry();
    reset_properties();
  }
  void reset_geometry()
  {
    type = GeometryType::kOther;
    has_coordinates = false;
    reset_coordinates();
  }
  void reset_coordinates()
  {
    coordinates_array = false;
    coordinate_count = 0;
    x.kind = Member::Kind::kAbsent;
    y.kind = Member::Kind::kAbsent;
  }
  void reset_properties()
  {
    id.kind = start_id.kind = end_id.kind = length.kind = Member::Kind::kAbsent;
  }
};

// Load failures name the feature by its index in `features`.
std::string feature_error(std::size_t feature, const std::string & what)
{
  return "feature " + std::to_string(feature) + ": " + what;
}

// The route graph's members from the events of its file, in one pass. The rules run on each
// feature once its object has ended, in the order in which they ran on the document tree; a
// failure is kept (the first feature's that fails) and thrown only once the whole text has
// parsed, since a text that does not parse fails with the parser's description first.
class GraphEvents final : public korvane_common::JsonEvents
{
public:
  explicit GraphEvents(RouteGraphFeatures & features)
  : features_(features) {}

  // Throws the load's failure, if any.
  void check() const
  {
    if (!document_is_object_) {
      throw ValueError("the route graph is not a JSON object");
    }
    if (features_refused_) {
      throw ValueError("'features' is not an array");
    }
    if (!error_.empty()) {
      throw ValueError(error_);
    }
  }

  bool null() override {return scalar(Value());}
  bool boolean(bool value) override {return scalar(Value(value));}
  bool number_integer(number_integer_t value) override {return scalar(Value(value));}
  bool number_unsigned(number_unsigned_t value) override {return scalar(Value(value));}
  bool number_float(number_float_t value, const string_t &) override
  {
    return scalar(Value(value));
  }
  bool string(string_t & value) override
  {
    if (skip_ > 0) {
      return true;
    }
    if (!log_.active()) {
      // A text that is not read, or the geometry's type, is not copied.
      const Place where = place();
      if (where == Place::kNone || where == Place::kType) {
        if (where == Place::kType) {
          feature_.type = value == "Point" ? GeometryType::kPoint :
            value == "LineString" ? GeometryType::kLineString : GeometryType::kOther;
        }
        counted();
        return true;
      }
    }
    return scalar(Value(std::move(value)));
  }
  bool binary(binary_t &) override {return true;}  // JSON text has none

  bool start_object(std::size_t) override {return start(true);}
  bool start_array(std::size_t) override {return start(false);}
  bool end_object() override {return end();}
  bool end_array() override {return end();}

  bool key(string_t & key) override
  {
    if (skip_ > 0) {
      return true;
    }
    if (log_.active()) {
      log_.key(key);
      return true;
    }
    Frame & frame = frames_.back();
    frame.next = Place::kNone;
    const std::string_view name = key;  // compared by size first
    switch (frame.level) {
      case Level::kCollection:
        if (name == "features") {
          frame.next = Place::kFeatures;
        }
        break;
      case Level::kFeaturesObject:
        features_refused_ = true;  // a mapping with members
        break;
      case Level::kFeature:
        if (name == "geometry") {
          frame.next = Place::kGeometry;
        } else if (name == "properties") {
          frame.next = Place::kProperties;
        }
        break;
      case Level::kGeometry:
        if (name == "type") {
          frame.next = Place::kType;
        } else if (name == "coordinates") {
          frame.next = Place::kCoordinates;
        }
        break;
      case Level::kProperties:
        if (name == "id") {
          frame.next = Place::kId;
        } else if (name == "startid") {
          frame.next = Place::kStartId;
        } else if (name == "endid") {
          frame.next = Place::kEndId;
        } else if (name == "length_m") {
          frame.next = Place::kLength;
        }
        break;
      default:
        break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
  override
  {
    return false;  // read_json_events reports parse errors itself
  }

private:
  // The containers the reader reads into.
  enum class Level : std::uint8_t
  {
    kCollection, kFeatures, kFeaturesObject, kFeature, kGeometry, kProperties, kCoordinates
  };
  // What the next value is.
  enum class Place : std::uint8_t
  {
    kNone, kDocument, kFeatures, kFeature, kGeometry, kProperties, kType, kCoordinates, kX, kY,
    kId, kStartId, kEndId, kLength
  };
  struct Frame
  {
    Level level;
    Place next = Place::kNone;  // of the member whose key came last
    std::size_t items = 0;  // of an array so far
  };

  // Where the next value goes; kNone when it is not read.
  Place place() const
  {
    if (frames_.empty()) {
      return started_ ? Place::kNone : Place::kDocument;
    }
    const Frame & frame = frames_.back();
    switch (frame.level) {
      case Level::kFeatures:
        return error_.empty() ? Place::kFeature : Place::kNone;
      case Level::kCoordinates:
        return frame.items == 0 ? Place::kX : frame.items == 1 ? Place::kY : Place::kNone;
      default:
        return frame.next;
    }
  }

  Member * member(Place where)
  {
    switch (where) {
      case Place::kX: return &feature_.x;
      case Place::kY: return &feature_.y;
      case Place::kId: return &feature_.id;
      case Place::kStartId: return &feature_.start_id;
      case Place::kEndId: return &feature_.end_id;
      case Place::kLength: return &feature_.length;
      default: return nullptr;
    }
  }

  // A value is done: an array counts it.
  void counted()
  {
    if (!frames_.empty() && frames_.back().level != Level::kCollection) {
      Frame & frame = frames_.back();
      ++frame.items;
      if (frame.level == Level::kCoordinates) {
        feature_.coordinate_count = std::min<std::size_t>(frame.items, 2);
      }
    }
  }

  bool scalar(Value value)
  {
    if (skip_ > 0) {
      return true;
    }
    if (log_.active()) {
      log_.scalar(std::move(value));
      return true;
    }
    const Place where = place();
    switch (where) {
      case Place::kDocument:
        started_ = true;
        break;
      case Place::kFeatures:
        begin_features();
        // An empty text stands for no features; any other non-array is refused.
        features_refused_ = !(value.is_string() && value.get_ref<const std::string &>().empty());
        break;
      case Place::kFeature:
        error_ = feature_error(frames_.back().items, "not an object");
        break;
      case Place::kGeometry:
        feature_.reset_geometry();
        feature_.geometry = Presence::kOther;
        break;
      case Place::kProperties:
        feature_.reset_properties();
        feature_.properties = Presence::kOther;
        break;
      case Place::kType:
        feature_.type = GeometryType::kOther;  // texts are read in string()
        break;
      case Place::kCoordinates:
        feature_.reset_coordinates();
        feature_.has_coordinates = true;
        break;
      case Place::kNone:
        break;
      default: {
          Member & to = *member(where);
          to.kind = Member::Kind::kValue;
          to.value = std::move(value);
          break;
        }
    }
    counted();
    return true;
  }

  bool start(bool is_object)
  {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (log_.active()) {
      log_.open(is_object);
      return true;
    }
    const Place where = place();
    switch (where) {
      case Place::kDocument:
        started_ = true;
        if (is_object) {
          document_is_object_ = true;
          frames_.push_back({Level::kCollection});
          return true;
        }
        break;
      case Place::kFeatures:
        begin_features();
        if (is_object) {
          // Refused once a member shows it is not empty.
          frames_.push_back({Level::kFeaturesObject});
        } else {
          frames_.push_back({Level::kFeatures});
        }
        return true;
      case Place::kFeature:
        if (is_object) {
          feature_.reset();
          log_.clear();
          frames_.push_back({Level::kFeature});
          return true;
        }
        error_ = feature_error(frames_.back().items, "not an object");
        break;
      case Place::kGeometry:
        feature_.reset_geometry();
        feature_.geometry = is_object ? Presence::kObject : Presence::kOther;
        if (is_object) {
          frames_.push_back({Level::kGeometry});
          return true;
        }
        break;
      case Place::kProperties:
        feature_.reset_properties();
        feature_.properties = is_object ? Presence::kObject : Presence::kOther;
        if (is_object) {
          frames_.push_back({Level::kProperties});
          return true;
        }
        break;
      case Place::kType:
        feature_.type = GeometryType::kOther;
        break;
      case Place::kCoordinates:
        feature_.reset_coordinates();
        feature_.has_coordinates = true;
        if (!is_object) {
          feature_.coordinates_array = true;
          frames_.push_back({Level::kCoordinates});
          return true;
        }
        break;
      case Place::kNone:
        break;
      default: {
          // A list or mapping where a number belongs.
          Member & to = *member(where);
          to.kind = Member::Kind::kContainer;
          to.first_event = log_.size();
          log_.open(is_object);
          return true;
        }
    }
    skip_ = 1;
    return true;
  }

  bool end()
  {
    if (skip_ > 0) {
      if (--skip_ == 0) {
        counted();
      }
      return true;
    }
    if (log_.active()) {
      if (log_.close()) {
        counted();
      }
      return true;
    }
    const Level level = frames_.back().level;
    frames_.pop_back();
    if (level == Level::kFeature) {
      end_feature(frames_.back().items);
    }
    counted();
    return true;
  }

  // A "features" member starts: it replaces whatever an earlier one gave.
  void begin_features()
  {
    features_refused_ = false;
    error_.clear();
    features_.ids.clear();
    features_.positions.clear();
    features_.connections.clear();
  }

  // The rules of one feature, in the order that decides which failure a feature reports.
  void end_feature(std::size_t index)
  {
    const FeatureMembers & f = feature_;
    if (f.geometry == Presence::kOther) {
      error_ = feature_error(index, "'geometry' is not an object");
      return;
    }
    if (f.geometry == Presence::kAbsent || f.type == GeometryType::kOther) {
      return;
    }
    if (f.properties == Presence::kOther) {
      error_ = feature_error(index, "'properties' is not an object");
      return;
    }
    try {
      if (f.type == GeometryType::kPoint) {
        const NodeId id = integer_member(f.id, "id");
        if (!f.has_coordinates) {
          throw ValueError("geometry has no 'coordinates'");
        }
        if (!f.coordinates_array || f.coordinate_count < 2) {
          throw ValueError("'coordinates' holds fewer than two numbers");
        }
        const Position at{number(f.x, "x coordinate"), number(f.y, "y coordinate")};
        // A node at no finite place would hand NaN or infinite targets to the controller.
        if (!std::isfinite(at.x) || !std::isfinite(at.y)) {
          throw ValueError("coordinates are not finite");
        }
        features_.ids.push_back(id);
        features_.positions.push_back(at);
      } else {
        RawConnection connection{};
        connection.start = integer_member(f.start_id, "startid");
        connection.end = integer_member(f.end_id, "endid");
        if (f.length.kind == Member::Kind::kAbsent) {
          throw ValueError("properties has no 'length_m'");
        }
        connection.length = number(f.length, "'length_m'");
        // A negative length would let the search improve a node for ever on a two-way
        // connection; NaN compares with nothing; an infinite one makes every route through it
        // as long as every other.
        if (!std::isfinite(connection.length) || connection.length < 0.0) {
          throw ValueError(
            "'length_m' " + korvane_common::double_text(connection.length) + " is not a length");
        }
        features_.connections.push_back(connection);
      }
    } catch (const ValueError & error) {
      error_ = feature_error(index, error.what());
    }
  }

  NodeId integer_member(const Member & member, const char * key) const
  {
    if (member.kind == Member::Kind::kAbsent) {
      throw ValueError(std::string("properties has no '") + key + "'");
    }
    try {
      if (member.kind == Member::Kind::kContainer) {
        throw korvane_common::integer_kind_error(log_.printed(member.first_event));
      }
      return korvane_common::to_integer(member.value);
    } catch (const ValueError & error) {
      throw ValueError(std::string("'") + key + "': " + error.what());
    }
  }

  double number(const Member & member, const char * what) const
  {
    try {
      if (member.kind == Member::Kind::kContainer) {
        throw korvane_common::number_kind_error(log_.printed(member.first_event));
      }
      return korvane_common::to_number(member.value);
    } catch (const ValueError & error) {
      throw ValueError(std::string(what) + ": " + error.what());
    }
  }

  RouteGraphFeatures & features_;
  std::vector<Frame> frames_;
  std::size_t skip_ = 0;  // depth inside a container that is not read
  ContainerLog log_;  // of the current feature
  FeatureMembers feature_;
  bool started_ = false;
  bool document_is_object_ = false;
  bool features_refused_ = false;
  std::string error_;  // of the first feature that failed
};

}  // namespace

RouteGraphFeatures read_route_graph_features(const std::string & path)
{
  RouteGraphFeatures features;
  GraphEvents events(features);
  korvane_common::read_json_events(path, events);
  events.check();
  return features;
}

}  // namespace korvane_route_follower
