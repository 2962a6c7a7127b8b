/*
 * Reads vector sprites from JSON, checks them strictly and keeps them in a process-wide library by
 * name. Sprite::parse handles the top level and parseShape each shape; problems are thrown as
 * SpriteError with the JSON path of the offending value, and loadFile turns them into text. Filled
 * polygons are split into triangles while parsing, so bad outlines are rejected at load time.
 * Lookups try memory first, then the directory last passed to loadDirectory, and remember names
 * that failed.
 */
#include "platform/ui/sprite.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/app/log.h"
#include "platform/core/json_check.h"

namespace kelm {
namespace {

using json = nlohmann::json;

// Being noreturn, it may end a function that returns a value, as in the catch block of `colour`.
[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw SpriteError(path, reason);
}

float number(const json& v, const std::string& path, const char* what) {
    if (!v.is_number()) fail(path, std::string(what) + " must be a number");
    float f = v.get<float>();
    // Checked after narrowing, because a JSON number such as 1e300 overflows a float to infinity.
    if (!std::isfinite(f)) fail(path, std::string(what) + " must be finite");
    if (std::fabs(f) > Sprite::kMaxExtent)
        fail(path, v.dump() + " is out of range (allowed -4096 to 4096)");
    return f;
}

// Demands exactly `count` elements, and `out` must have room for them. The index is added to the
// path, so an error can point at "/shapes/0/rect/2".
void numbers(const json& v, const std::string& path, size_t count, const char* form, float* out) {
    if (!v.is_array() || v.size() != count)
        fail(path, std::string("needs ") + std::to_string(count) + " numbers " + form);
    for (size_t i = 0; i < count; ++i)
        out[i] = number(v[i], path + "/" + std::to_string(i), "each value");
}

Vec2 point(const json& v, const std::string& path) {
    float p[2];
    numbers(v, path, 2, "[x, y]", p);
    return {p[0], p[1]};
}

Color colour(const json& v, const std::string& path) {
    // Errors from parseColor do not carry the position in the document, so they are rethrown with
    // the path attached.
    try {
        // Short forms "#rgb" / "#rgba" are handy in hand-drawn pictures.
        if (v.is_string()) {
            std::string s = v.get<std::string>();
            if (s.size() == 4 || s.size() == 5) {
                if (s[0] == '#') {
                    std::string full = "#";
                    // Doubles each digit, so "#f80" becomes "#ff8800" and "#f808" becomes
                    // "#ff880088".
                    for (size_t i = 1; i < s.size(); ++i) full += std::string(2, s[i]);
                    return parseColor(full);
                }
            }
        }
        return parseColor(v);
    } catch (const std::exception& e) {
        fail(path, e.what());
    }
}

// Positive when b lies counterclockwise from a; the crossing, winding and inside tests all rest on
// this sign.
float cross2(Vec2 a, Vec2 b) {
    return a.x * b.y - a.y * b.x;
}

// Each segment's ends must lie strictly on opposite sides of the other. Touching ends and
// collinear overlaps give a zero and do not count as crossing.
bool segmentsCross(Vec2 a, Vec2 b, Vec2 c, Vec2 d) {
    float d1 = cross2(b - a, c - a), d2 = cross2(b - a, d - a);
    float d3 = cross2(d - c, a - c), d4 = cross2(d - c, b - c);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// Ear clipping. Throws (via the caller) on self-intersecting or degenerate outlines.
bool triangulate(const std::vector<Vec2>& pts, std::vector<uint32_t>& tris, std::string& why) {
    size_t n = pts.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            // Neighbouring edges share a vertex, as do the last and the first, so they are not
            // compared.
            if (j == i + 1 || (i == 0 && j == n - 1)) continue;
            if (segmentsCross(pts[i], pts[(i + 1) % n], pts[j], pts[(j + 1) % n])) {
                why = "edges " + std::to_string(i) + " and " + std::to_string(j) + " cross";
                return false;
            }
        }
    float area = 0;
    // The shoelace sum is twice the signed area: a counterclockwise square of side 2 gives 8. The
    // size exposes degenerate outlines, and the sign gives the winding.
    for (size_t i = 0; i < n; ++i) area += cross2(pts[i], pts[(i + 1) % n]);
    if (std::fabs(area) < 1e-9f) {
        why = "it has no area";
        return false;
    }
    std::vector<uint32_t> idx(n);
    for (size_t i = 0; i < n; ++i) idx[i] = static_cast<uint32_t>(i);
    // The corner tests below assume counterclockwise order. Only the indices are reversed, so the
    // triangles still refer to the caller's points.
    if (area < 0) std::reverse(idx.begin(), idx.end());
    // Points on the border count as inside, which stops an ear from being cut along another
    // vertex.
    auto inTri = [](Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
        return cross2(b - a, p - a) >= 0 && cross2(c - b, p - b) >= 0 && cross2(a - c, p - c) >= 0;
    };
    size_t guard = 0;
    // Each pass removes one vertex, so a pentagon without collinear points yields two ears here
    // and its third triangle after the loop.
    while (idx.size() > 3) {
        bool found = false;
        size_t m = idx.size();
        for (size_t i = 0; i < m; ++i) {
            uint32_t a = idx[(i + m - 1) % m], b = idx[i], c = idx[(i + 1) % m];
            Vec2 pa = pts[a], pb = pts[b], pc = pts[c];
            float turn = cross2(pb - pa, pc - pb);
            if (turn < 0) continue;  // reflex corner
            if (turn == 0) {
                // Collinear point: drop it without a triangle.
                idx.erase(idx.begin() + static_cast<long>(i));
                found = true;
                // The erase makes m and i stale, so the scan starts over.
                break;
            }
            bool empty = true;
            for (uint32_t k : idx) {
                if (k == a || k == b || k == c) continue;
                // A repeated vertex at a corner's position would pass the inclusive inside test
                // and wrongly block the ear.
                if (pts[k] == pa || pts[k] == pb || pts[k] == pc) continue;
                if (inTri(pts[k], pa, pb, pc)) {
                    empty = false;
                    break;
                }
            }
            if (!empty) continue;
            tris.insert(tris.end(), {a, b, c});
            idx.erase(idx.begin() + static_cast<long>(i));
            found = true;
            break;
        }
        // A pass without an ear means the outline cannot be cut further; the counter is a second
        // bound on the loop.
        if (!found || ++guard > 4 * n) {
            why = "it could not be split into triangles";
            return false;
        }
    }
    if (idx.size() == 3) tris.insert(tris.end(), {idx[0], idx[1], idx[2]});
    return true;
}

// Works in stages: find the one key that names the kind, read its geometry, read the other keys,
// then check how they combine. The meaning of the four or five numbers in s.v depends on the kind.
SpriteShape parseShape(const json& v, const std::string& path) {
    if (!v.is_object()) fail(path, "a shape must be an object");
    static const char* kinds[] = {"rect",     "circle", "ellipse", "polygon",
                                  "polyline", "arc",    "text"};
    std::string kind;
    // Goes through all the names instead of stopping at the first match, so a shape with two kinds
    // is rejected rather than half read.
    for (const char* k : kinds)
        if (v.contains(k)) {
            if (!kind.empty())
                fail(path,
                     "a shape has one of rect, circle, ellipse, polygon, polyline, arc, text; this "
                     "one has '" +
                         kind + "' and '" + k + "'");
            kind = k;
        }
    if (kind.empty())
        fail(path, "a shape needs one of rect, circle, ellipse, polygon, polyline, arc, text");

    SpriteShape s;
    const std::string kp = path + "/" + kind;
    if (kind == "rect") {
        s.kind = SpriteShape::Kind::Rect;
        numbers(v[kind], kp, 4, "[x, y, width, height]", s.v);
        if (s.v[2] < 0 || s.v[3] < 0) fail(kp, "width and height must not be negative");
    } else if (kind == "circle") {
        s.kind = SpriteShape::Kind::Ellipse;
        float c[3];
        numbers(v[kind], kp, 3, "[cx, cy, r]", c);
        if (c[2] < 0) fail(kp, "the radius must not be negative");
        // A circle is stored as an ellipse with equal radii: [5, 5, 3] becomes 5, 5, 3, 3.
        s.v[0] = c[0], s.v[1] = c[1], s.v[2] = c[2], s.v[3] = c[2];
    } else if (kind == "ellipse") {
        s.kind = SpriteShape::Kind::Ellipse;
        numbers(v[kind], kp, 4, "[cx, cy, rx, ry]", s.v);
        if (s.v[2] < 0 || s.v[3] < 0) fail(kp, "the radii must not be negative");
    } else if (kind == "polygon" || kind == "polyline") {
        s.kind = kind == "polygon" ? SpriteShape::Kind::Polygon : SpriteShape::Kind::Polyline;
        const json& pts = v[kind];
        if (!pts.is_array()) fail(kp, "needs an array of points [[x, y], ...]");
        for (size_t i = 0; i < pts.size(); ++i)
            s.points.push_back(point(pts[i], kp + "/" + std::to_string(i)));
        size_t need = kind == "polygon" ? 3 : 2;
        if (s.points.size() < need) fail(kp, "needs at least " + std::to_string(need) + " points");
    } else if (kind == "arc") {
        s.kind = SpriteShape::Kind::Arc;
        numbers(v[kind], kp, 5, "[cx, cy, r, fromDeg, toDeg]", s.v);
        if (s.v[2] < 0) fail(kp, "the radius must not be negative");
        // The absolute difference lets arcs run either way, and the small excess tolerates float
        // rounding at a full turn.
        if (std::fabs(s.v[4] - s.v[3]) > 360.001f) fail(kp, "an arc spans at most 360 degrees");
    } else {
        s.kind = SpriteShape::Kind::Text;
        if (!v[kind].is_string()) fail(kp, "must be a string");
        s.text = v[kind].get<std::string>();
    }

    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        const std::string p = path + "/" + key;
        // Keys starting with an underscore are skipped, which leaves room for notes in the file.
        if (key == kind || key.rfind("_", 0) == 0) continue;
        if (key == "fill") {
            s.fill = colour(*it, p);
            s.hasFill = true;
        } else if (key == "stroke") {
            s.stroke = colour(*it, p);
            s.hasStroke = true;
        } else if (key == "sideFill" || key == "sideStroke") {
            float k = number(*it, p, key.c_str());
            if (k < 0 || k > 2) fail(p, key + " must be within 0..2");
            (key == "sideFill" ? s.sideFill : s.sideStroke) = k;
        } else if (key == "width") {
            s.width = number(*it, p, "width");
            if (s.width <= 0) fail(p, "width must be above 0");
        } else if (key == "radius" && s.kind == SpriteShape::Kind::Rect) {
            s.radius = number(*it, p, "radius");
            if (s.radius < 0) fail(p, "radius must not be negative");
        } else if (key == "closed" && s.kind == SpriteShape::Kind::Polyline) {
            if (!it->is_boolean()) fail(p, "closed must be true or false");
            s.closed = it->get<bool>();
        } else if (s.kind == SpriteShape::Kind::Text && key == "at") {
            Vec2 at = point(*it, p);
            s.v[0] = at.x, s.v[1] = at.y;
        } else if (s.kind == SpriteShape::Kind::Text && key == "size") {
            s.size = number(*it, p, "size");
            if (s.size <= 0) fail(p, "size must be above 0");
        } else if (s.kind == SpriteShape::Kind::Text && key == "bold") {
            if (!it->is_boolean()) fail(p, "bold must be true or false");
            s.bold = it->get<bool>();
        } else if (s.kind == SpriteShape::Kind::Text && key == "align") {
            // A non-string becomes empty text and so ends in the same error as a wrong word.
            std::string a = it->is_string() ? it->get<std::string>() : "";
            if (a == "left")
                s.align = -1;
            else if (a == "center" || a == "centre")
                s.align = 0;
            else if (a == "right")
                s.align = 1;
            else
                fail(p, "align must be \"left\", \"center\" or \"right\"");
        } else {
            // Options tied to one kind also end up here for other kinds, so "radius" on a circle
            // is an error and not silently ignored.
            fail(p, "unknown key '" + key + "' for a " + kind);
        }
    }
    // These rules depend on combinations of keys, so they wait until the loop has seen them all.
    if (s.kind == SpriteShape::Kind::Text) {
        if (!s.hasFill) fail(path, "text needs a \"fill\" colour");
        if (s.hasStroke)
            fail(path + "/stroke", "text takes no stroke (use an Outline on the widget)");
    } else {
        if (!s.hasFill && !s.hasStroke)
            fail(path, "a " + kind + " needs \"fill\", \"stroke\" or both");
        if (s.kind == SpriteShape::Kind::Polyline && s.hasFill)
            fail(path + "/fill", "a polyline is stroked only; use a polygon for a filled outline");
    }
    // Only filled polygons need triangles; a stroked outline may cross itself.
    if (s.kind == SpriteShape::Kind::Polygon && s.hasFill) {
        std::string why;
        if (!triangulate(s.points, s.triangles, why))
            fail(path + "/polygon", "the polygon cannot be filled: " + why);
    }
    return s;
}

struct Library {
    // Entries are shared and const, so replacing or clearing one leaves sprites already handed out
    // alive.
    std::map<std::string, std::shared_ptr<const Sprite>, std::less<>> sprites;
    // While empty, `find` does not touch the disk.
    std::string dir;
    std::map<std::string, bool, std::less<>> missing;  // names looked up on disk without success
};

// Built on first use, so it also works when called during static initialisation elsewhere.
Library& lib() {
    static Library l;
    return l;
}

// The name becomes a file name under the library's directory, so separators, ".." and embedded
// NULs, which could change the path, are refused.
bool safeName(const std::string& n) {
    return !n.empty() && n.find('/') == std::string::npos && n.find('\\') == std::string::npos &&
           n.find("..") == std::string::npos && n.find('\0') == std::string::npos;
}

// On success the sprite has also been registered under `name`, because the parsing goes through
// SpriteLibrary::add. On failure it returns null and puts a message with the file's path in
// `error`.
std::shared_ptr<const Sprite> loadFile(const std::filesystem::path& file, const std::string& name,
                                       std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file.string() + ": cannot be read";
        return nullptr;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    json doc;
    if (auto bad = jsoncheck::parseText(ss.str(), doc)) {
        // An empty path marks a syntax error, which is located by line; other problems are located
        // by their JSON path.
        error = file.string() + ": " +
                (bad->path.empty() ? "invalid JSON at line " + std::to_string(bad->line) : bad->path) +
                ": " + bad->reason;
        return nullptr;
    }
    try {
        return SpriteLibrary::add(name, doc);
    } catch (const SpriteError& e) {
        error = file.string() + ": " + (e.path.empty() ? "" : e.path + ": ") + e.what();
        return nullptr;
    }
}

}  // namespace

Sprite Sprite::parse(const json& doc, std::string name) {
    if (!doc.is_object()) fail("", "a sprite must be a JSON object with \"shapes\"");
    Sprite s;
    s.name = std::move(name);
    bool hasShapes = false;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        if (key.rfind("_", 0) == 0) continue;
        if (key == "box") {
            s.box = point(*it, "/box");
            if (s.box.x <= 0 || s.box.y <= 0)
                fail("/box", "the box must have a positive width and height");
        } else if (key == "shapes") {
            if (!it->is_array()) fail("/shapes", "must be an array of shapes");
            hasShapes = true;
        } else {
            fail("/" + key, "unknown key '" + key + "' (a sprite has \"box\" and \"shapes\")");
        }
    }
    // Must come before the lookup below: operator[] on a const JSON object requires the key to
    // exist.
    if (!hasShapes) fail("/shapes", "a sprite needs \"shapes\"");
    const json& shapes = doc["shapes"];
    for (size_t i = 0; i < shapes.size(); ++i)
        s.shapes.push_back(parseShape(shapes[i], "/shapes/" + std::to_string(i)));
    return s;
}

std::shared_ptr<const Sprite> SpriteLibrary::add(const std::string& name, const json& doc) {
    // Parsing comes first, so a throw leaves an existing sprite of that name in place.
    auto sp = std::make_shared<const Sprite>(Sprite::parse(doc, name));
    lib().sprites[name] = sp;
    lib().missing.erase(name);
    return sp;
}

// Returns how many files loaded. A bad file is logged, added to `errors` if given, and skipped.
// Sprites already in the library stay unless a file of the same name replaces them.
size_t SpriteLibrary::loadDirectory(const std::string& dir, std::vector<std::string>* errors) {
    namespace fs = std::filesystem;
    // Stored before the directory is checked, so `find` uses this path even when the call returns
    // 0. Clearing the misses lets names that failed earlier be tried again.
    lib().dir = dir;
    lib().missing.clear();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        std::string e = dir + ": not a directory";
        log::error("sprites: " + log::printable(e));
        if (errors) errors->push_back(e);
        return 0;
    }
    std::vector<fs::path> files;
    for (auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".json")
            files.push_back(entry.path());
    // Directory order is unspecified; sorting makes load order and error order repeatable.
    std::sort(files.begin(), files.end());
    size_t loaded = 0;
    for (auto& f : files) {
        std::string error;
        if (loadFile(f, f.stem().string(), error)) {
            ++loaded;
        } else {
            log::error("sprites: " + log::printable(error, 400));
            if (errors) errors->push_back(error);
        }
    }
    return loaded;
}

// Loads on demand from "<name>.json" when the name is not in memory. Null covers unknown, refused
// and broken names alike; the log tells a broken file apart.
std::shared_ptr<const Sprite> SpriteLibrary::find(const std::string& name) {
    Library& l = lib();
    auto it = l.sprites.find(name);
    if (it != l.sprites.end()) return it->second;
    if (l.dir.empty() || !safeName(name) || l.missing.count(name)) return nullptr;
    std::filesystem::path file = std::filesystem::path(l.dir) / (name + ".json");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        // Spares later lookups the disk check. The mark lasts until `add` for that name,
        // loadDirectory or `clear`, so a file created meanwhile is not noticed.
        l.missing[name] = true;
        return nullptr;
    }
    std::string error;
    auto sp = loadFile(file, name, error);
    if (!sp) {
        log::error("sprites: " + log::printable(error, 400));
        // Also remembers broken files, so the error is logged once and not at each lookup.
        l.missing[name] = true;
    }
    return sp;
}

Asset<Sprite> SpriteLibrary::get(const std::string& name) {
    Asset<Sprite> a;
    a.ptr = find(name);
    // The name is set only on success, so a failed lookup returns an Asset with neither pointer
    // nor name filled in.
    if (a.ptr) a.name = name;
    return a;
}

std::vector<std::string> SpriteLibrary::names() {
    std::vector<std::string> out;
    // The map keeps its keys ordered, so the names come out sorted.
    for (auto& [n, s] : lib().sprites) out.push_back(n);
    return out;
}

void SpriteLibrary::install() {
    // Routes the catalog's lookups by name through `find`, including its loading on demand. The
    // lambda captures nothing and uses the library as it is at call time.
    AssetCatalog<Sprite>::resolver = [](const std::string& name) {
        return SpriteLibrary::find(name);
    };
}

// Drops the directory too, so `find` returns null until `add` or loadDirectory is called again. An
// installed resolver stays in place.
void SpriteLibrary::clear() {
    lib().sprites.clear();
    lib().missing.clear();
    lib().dir.clear();
}

}  // namespace kelm
