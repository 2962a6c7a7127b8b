/*
 * Keeps a Redis-backed register of game servers and their rooms, so that a join can be sent to
 * another server. Callers on other threads queue requests; one worker thread owns the Redis
 * connection while it runs, sends the requests in batches as Lua scripts, and leaves results that
 * poll() hands back. The worker first connects and loads the scripts, then beats to register the
 * server, and after that serves requests between beats. The request queue, the answers and the
 * removals kept during an outage are shared under mu_. When Redis is away, lookups fail at once
 * and removals wait for its return. The fleet listing at the end uses a connection of its own.
 */
#include "fleet/redis_directory.h"

#include <hiredis.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>

namespace kelm::fleet {

using server::DirectoryAnswer;
using server::DirectoryRoom;

namespace {

// Monotonic, so a change of the system clock cannot stretch or shorten the heartbeat schedule or
// the reported length of an outage.
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wall time is used for the start stamp sent with each heartbeat; a steady clock has no meaning
// outside this machine.
int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns two hex digits per byte, so randomHex(8) gives 16 characters and randomHex(16) gives 32.
// Each draw of the device supplies up to four bytes.
std::string randomHex(size_t bytes) {
    static const char* hex = "0123456789abcdef";
    std::random_device rd;  // the system's entropy source (getrandom)
    std::string s;
    for (size_t i = 0; i < bytes; i += 4) {
        uint32_t r = rd();
        // The second condition cuts the last draw short when the count is not a multiple of four:
        // for 6 bytes the second draw gives two.
        for (size_t k = 0; k < 4 && i + k < bytes; ++k) {
            // High half of the byte first, so a low byte of 0x3A is written as "3a".
            s += hex[(r >> (8 * k + 4)) & 0xF];
            s += hex[(r >> (8 * k)) & 0xF];
        }
    }
    return s;
}

// Seconds and microseconds have to be split, as tv_usec must stay below one million: 2500 ms
// becomes 2 s and 500000 us.
timeval toTimeval(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// Redis time in milliseconds, in the scripts below.
#define KELM_NOW                                   \
    "local t = redis.call('TIME')\n"               \
    "local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)\n"

// Open rooms a random join reads from the index at a time.
const char* const kTakePage = "64";

// ARGV: version, ticket, ticket ms, room ('' = any), page size.
// Returns {room, server, address} or {'', reason}.
//
// A random join reads the version's open rooms oldest first, a page at a time, until one has a
// place: stopping after a fixed count would miss a free room behind many that cannot take anyone.
// Entries that can never take anyone (room or server gone, full, no longer listed, of another
// version) leave the index as they are read, so later joins do not read them again; what stays is
// a room whose places are all held by tickets in flight (for a few seconds at most).
const char* kTake = KELM_NOW R"(
local version, ticket, ttl, want, limit = ARGV[1], ARGV[2], tonumber(ARGV[3]), ARGV[4], tonumber(ARGV[5])
local openKey = 'kelm:open:' .. version
local function try(name, random)
  local r = redis.call('HMGET', 'kelm:room:' .. name, 'server', 'max', 'players', 'open', 'listed', 'version')
  if not r[1] then
    if random then redis.call('ZREM', openKey, name) end
    return nil, 'none'
  end
  local addr = redis.call('HGET', 'kelm:srv:' .. r[1], 'addr')
  if not addr then
    if random then redis.call('ZREM', openKey, name) end
    return nil, 'none'
  end
  if r[6] ~= version then
    if random then redis.call('ZREM', openKey, name) end
    return nil, 'none'
  end
  if random and r[5] ~= '1' then redis.call('ZREM', openKey, name) return nil, 'none' end
  if not random and r[4] ~= '1' then return nil, 'closed' end
  local places = tonumber(r[2]) - tonumber(r[3])
  if places <= 0 then
    if random then redis.call('ZREM', openKey, name) end
    return nil, 'full'
  end
  local resv = 'kelm:resv:' .. name
  redis.call('ZREMRANGEBYSCORE', resv, '-inf', now)
  -- Every place held by a ticket in flight: full for now, but it stays listed.
  if places - redis.call('ZCARD', resv) <= 0 then return nil, 'full', true end
  redis.call('ZADD', resv, now + ttl, ticket)
  redis.call('PEXPIRE', resv, ttl + 1000)
  redis.call('SET', 'kelm:ticket:' .. ticket, name, 'PX', ttl)
  return {name, r[1], addr}
end
if want ~= '' then
  local got, why = try(want, false)
  if got then return got end
  return {'', why}
end
-- Entries read and kept (held rooms) stay ahead; the ones removed shift the rest forward. Each
-- entry is read once at most, so the walk ends even if one would neither go nor stay.
local kept, unread = 0, redis.call('ZCARD', openKey)
while unread > 0 do
  local page = redis.call('ZRANGE', openKey, kept, kept + limit - 1)
  if #page == 0 then break end
  for _, name in ipairs(page) do
    unread = unread - 1
    local got, _, held = try(name, true)
    if got then return got end
    if held then kept = kept + 1 end
  end
end
return {'', 'none'}
)";

// ARGV: ticket, room, this server. Uses the ticket up whatever the outcome.
const char* kRedeem = R"(
local key = 'kelm:ticket:' .. ARGV[1]
local v = redis.call('GET', key)
if not v then return 'unknown, used or expired' end
redis.call('DEL', key)
if v ~= ARGV[2] then return 'issued for another room' end
local holder = redis.call('HGET', 'kelm:room:' .. v, 'server')
if not holder then return 'room closed' end
if holder ~= ARGV[3] then return 'room not on this server' end
return 'ok'
)";

// ARGV: room. Returns {server, address} or {'', ''}.
const char* kLocate = R"(
local s = redis.call('HGET', 'kelm:room:' .. ARGV[1], 'server')
if not s then return {'', ''} end
local addr = redis.call('HGET', 'kelm:srv:' .. s, 'addr')
if not addr then return {'', ''} end
return {s, addr}
)";

// ARGV: name, server, version, max, players, open, listed, consumed tickets...
const char* kPublish = KELM_NOW R"(
local name, server, version = ARGV[1], ARGV[2], ARGV[3]
local key = 'kelm:room:' .. name
local cur = redis.call('HMGET', key, 'server', 'created')
local created = cur[2]
if cur[1] and cur[1] ~= server then
  if redis.call('EXISTS', 'kelm:srv:' .. cur[1]) == 1 then return 0 end
  redis.call('SREM', 'kelm:srvrooms:' .. cur[1], name)
  created = false
end
if not created then created = tostring(now) end
local resv = 'kelm:resv:' .. name
for i = 8, #ARGV do
  redis.call('ZREM', resv, ARGV[i])
  redis.call('DEL', 'kelm:ticket:' .. ARGV[i])
end
redis.call('HSET', key, 'server', server, 'version', version, 'max', ARGV[4], 'players', ARGV[5],
           'open', ARGV[6], 'listed', ARGV[7], 'created', created)
redis.call('SADD', 'kelm:srvrooms:' .. server, name)
local openKey = 'kelm:open:' .. version
if ARGV[7] == '1' and tonumber(ARGV[5]) < tonumber(ARGV[4]) then
  redis.call('ZADD', openKey, tonumber(created), name)
else
  redis.call('ZREM', openKey, name)
end
return 1
)";

// ARGV: name, version, server.
const char* kRemove = R"(
local key = 'kelm:room:' .. ARGV[1]
if redis.call('HGET', key, 'server') ~= ARGV[3] then return 0 end
redis.call('DEL', key, 'kelm:resv:' .. ARGV[1])
redis.call('ZREM', 'kelm:open:' .. ARGV[2], ARGV[1])
redis.call('SREM', 'kelm:srvrooms:' .. ARGV[3], ARGV[1])
return 1
)";

// Removes the rooms listed for server `id` (in the script below).
#define KELM_DROP_ROOMS                                                         \
    "local function dropRooms(id)\n"                                            \
    "  local n = 0\n"                                                           \
    "  for _, name in ipairs(redis.call('SMEMBERS', 'kelm:srvrooms:' .. id)) do\n" \
    "    local r = redis.call('HMGET', 'kelm:room:' .. name, 'server', 'version')\n" \
    "    if r[1] == id then\n"                                                  \
    "      redis.call('ZREM', 'kelm:open:' .. r[2], name)\n"                    \
    "      redis.call('DEL', 'kelm:room:' .. name, 'kelm:resv:' .. name)\n"     \
    "      n = n + 1\n"                                                         \
    "    end\n"                                                                 \
    "  end\n"                                                                   \
    "  redis.call('DEL', 'kelm:srvrooms:' .. id)\n"                             \
    "  return n\n"                                                              \
    "end\n"

// ARGV: id, instance, address, expiry ms, clients, rooms, players, started.
// A beat whose entry is missing or another process's is a fresh start: the
// rooms listed under this id are stale and go (this server publishes its
// own again). Then the sweep: servers whose entry expired lose their rooms.
// Returns {fresh, previous instance, servers alive, rooms swept, swept ids}.
const char* kBeat = KELM_NOW KELM_DROP_ROOMS R"(
local key = 'kelm:srv:' .. ARGV[1]
local had = redis.call('HGET', key, 'inst')
local fresh = 0
if had ~= ARGV[2] then
  fresh = 1
  dropRooms(ARGV[1])
end
redis.call('HSET', key, 'addr', ARGV[3], 'inst', ARGV[2], 'clients', ARGV[5], 'rooms', ARGV[6],
           'players', ARGV[7], 'started', ARGV[8], 'beat', now)
redis.call('PEXPIRE', key, ARGV[4])
redis.call('SADD', 'kelm:servers', ARGV[1])
local swept, dead = 0, {}
for _, id in ipairs(redis.call('SMEMBERS', 'kelm:servers')) do
  if redis.call('EXISTS', 'kelm:srv:' .. id) == 0 then
    swept = swept + dropRooms(id)
    redis.call('SREM', 'kelm:servers', id)
    table.insert(dead, id)
  end
end
return {fresh, had or '', redis.call('SCARD', 'kelm:servers'), swept, table.concat(dead, ' ')}
)";

// ARGV: id. Every room listed for this server goes; it publishes what it holds again.
const char* kDropOwn = KELM_DROP_ROOMS R"(
return dropRooms(ARGV[1])
)";

// ARGV: id, instance. A clean stop: this process's entry and rooms go at once.
const char* kLeave = KELM_DROP_ROOMS R"(
if redis.call('HGET', 'kelm:srv:' .. ARGV[1], 'inst') ~= ARGV[2] then return 0 end
dropRooms(ARGV[1])
redis.call('DEL', 'kelm:srv:' .. ARGV[1])
redis.call('SREM', 'kelm:servers', ARGV[1])
return 1
)";

// These values index both kScriptText and shas_, and kScripts, being last, is their count. A new
// script goes before kScripts and at the same position in the table below.
enum Script { kTakeS, kRedeemS, kLocateS, kPublishS, kRemoveS, kBeatS, kLeaveS, kDropOwnS, kScripts };
// Must follow the order of the enum, not the order in which the scripts are defined above: kLeave
// comes before kDropOwn here. A swap would still compile and would run the wrong script.
const char* const kScriptText[kScripts] = {kTake,   kRedeem, kLocate, kPublish,
                                           kRemove, kBeat,   kLeave,  kDropOwn};

// Null, nil and array replies all come back as an empty string, so a caller that must tell a
// missing value from an empty one has to look at the reply type. The explicit length keeps zero
// bytes inside a value.
std::string replyText(const redisReply* r) {
    if (!r) return {};
    if (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS ||
        r->type == REDIS_REPLY_ERROR)
        return std::string(r->str, r->len);
    if (r->type == REDIS_REPLY_INTEGER) return std::to_string(r->integer);
    return {};
}

// An error reply, a null or a short array reads as an empty string, so callers can pick fields out
// of a script's result without checking its shape first.
std::string element(const redisReply* r, size_t i) {
    if (!r || r->type != REDIS_REPLY_ARRAY || i >= r->elements) return {};
    return replyText(r->element[i]);
}

// hiredis allocates replies itself, so they must go back through freeReplyObject, which also frees
// the nested elements. Pointers taken from element[i] die with the outer Reply.
struct ReplyFree {
    void operator()(redisReply* r) const {
        if (r) freeReplyObject(r);
    }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

// One call outside the worker (the fleet list): argv of strings.
Reply command(redisContext* c, const std::vector<std::string>& args) {
    // The pointers refer to the strings in `args`, which must stay alive until the call returns.
    // Passing lengths means that spaces or zero bytes in a name or password cannot split an
    // argument.
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (auto& a : args) {
        argv.push_back(a.data());
        lens.push_back(a.size());
    }
    // A null result means that the exchange itself failed, with the cause in c->errstr, and the
    // context cannot be used again. A refusal by Redis is a non-null reply of type ERROR.
    return Reply(static_cast<redisReply*>(
        redisCommandArgv(c, int(argv.size()), argv.data(), lens.data())));
}

// Connects, authenticates and selects the database; nullptr with `why`.
redisContext* open(const DirectoryUrl& url, int timeoutMs, std::string& why) {
    // The caller owns the context that is returned and ends it with redisFree; each failure path
    // below frees it here.
    redisContext* c = redisConnectWithTimeout(url.host.c_str(), url.port, toTimeval(timeoutMs));
    // hiredis returns null when it cannot allocate a context. Other failures give a context with
    // err set, which still has to be freed, and its message copied before that.
    if (!c || c->err) {
        why = c ? c->errstr : "out of memory";
        if (c) redisFree(c);
        return nullptr;
    }
    // The timeout given above covers connecting. This one bounds the later reads and writes, so a
    // Redis that stops answering makes a call fail instead of blocking the worker for good.
    redisSetTimeout(c, toTimeval(timeoutMs));
    // Puts both kinds of failure into `why`: a broken exchange, described by the context, and a
    // refusal, described by the reply.
    auto check = [&](Reply r) {
        if (!r) {
            why = c->errstr;
            return false;
        }
        if (r->type == REDIS_REPLY_ERROR) {
            why = replyText(r.get());
            return false;
        }
        return true;
    };
    // AUTH has to come first, since a Redis that demands a password refuses SELECT until it has
    // it.
    if (!url.password.empty() && !check(command(c, {"AUTH", url.password}))) {
        why = "authentication refused (" + why + ")";
        redisFree(c);
        return nullptr;
    }
    // A new connection starts in database 0, so that one needs no SELECT.
    if (url.db != 0 && !check(command(c, {"SELECT", std::to_string(url.db)}))) {
        redisFree(c);
        return nullptr;
    }
    return c;
}

}  // namespace

// ------------------------------------------------------------------ settings

std::string DirectoryUrl::display() const {
    std::string s = "redis://";
    // The text goes into logs and onto the terminal, so it shows that a password is set without
    // showing it.
    if (!password.empty()) s += ":***@";
    s += host + ":" + std::to_string(port);
    if (db != 0) s += "/" + std::to_string(db);
    return s;
}

// Cuts the text from the outside in: scheme, then what precedes '@', then the database after '/',
// then the port after ':'. With ":pw@cache:6380/2" behind the scheme, the password is "pw", the
// host "cache", the port 6380 and the database 2. `error` may be null.
std::optional<DirectoryUrl> parseDirectoryUrl(std::string_view text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<DirectoryUrl> {
        if (error) *error = why;
        return std::nullopt;
    };
    const std::string_view scheme = "redis://";
    if (text.substr(0, scheme.size()) != scheme) return fail("the directory must be redis://HOST:PORT[/DB]");
    std::string_view rest = text.substr(scheme.size());
    DirectoryUrl url;
    // The last '@' is the divider, so a password may contain one: "p@ss@cache" gives "p@ss" and
    // "cache". Doing this before looking for '/' lets a password hold a slash too.
    if (auto at = rest.rfind('@'); at != std::string_view::npos) {
        std::string_view user = rest.substr(0, at);
        // With a colon, the name before it is dropped, as AUTH is sent with a password alone.
        // Without one the whole part is the password.
        if (auto colon = user.find(':'); colon != std::string_view::npos)
            url.password = std::string(user.substr(colon + 1));
        else
            url.password = std::string(user);
        rest = rest.substr(at + 1);
    }
    std::string_view db;
    if (auto slash = rest.find('/'); slash != std::string_view::npos) {
        db = rest.substr(slash + 1);
        rest = rest.substr(0, slash);
    }
    std::string_view port;
    if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        port = rest.substr(colon + 1);
        rest = rest.substr(0, colon);
    }
    if (rest.empty() || rest.find_first_of(" \t/@") != std::string_view::npos)
        return fail("the directory address has no host");
    url.host = std::string(rest);
    // Six digits at most keep the value below one million, so the sum cannot overflow an int.
    // Signs and spaces are refused, and `out` is written on success alone, which leaves the
    // default in place otherwise.
    auto number = [](std::string_view s, int lo, int hi, int& out) {
        if (s.empty() || s.size() > 6) return false;
        int v = 0;
        for (char ch : s) {
            if (ch < '0' || ch > '9') return false;
            v = v * 10 + (ch - '0');
        }
        if (v < lo || v > hi) return false;
        out = v;
        return true;
    };
    // A port that is left out, or empty as in "cache:", keeps the default of DirectoryUrl. The
    // database below works the same way.
    if (!port.empty() && !number(port, 1, 65535, url.port))
        return fail("the directory port must be 1..65535");
    if (!db.empty() && !number(db, 0, 65535, url.db))
        return fail("the directory database must be a number");
    // A password in the URL wins over the environment. Reading it from there keeps it out of the
    // command line.
    if (url.password.empty())
        if (const char* env = std::getenv("KELM_REDIS_PASSWORD")) url.password = env;
    return url;
}

// Accepts 1 to 64 characters. An id becomes part of Redis keys, and the heartbeat script joins the
// ids it swept with spaces, so an id with a space in it would read as two.
bool validServerId(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

// ------------------------------------------------------------------ the directory

RedisDirectory::RedisDirectory(DirectorySettings settings)
    : settings_(std::move(settings)), instance_(randomHex(8)) {}

// Destroying a std::thread that is still joinable ends the program, so the worker has to be joined
// first.
RedisDirectory::~RedisDirectory() {
    stop();
}

// log_ is set before the worker starts and not changed while it runs, so it is read without a
// lock. The callback runs on the worker thread and must be able to cope with that.
void RedisDirectory::log(const std::string& line) {
    if (log_) log_("directory: " + line);
}

// A call while the worker is running does nothing, and its `log` is ignored. The fields are set
// before the thread is created, so the worker sees them.
void RedisDirectory::start(std::function<void(std::string_view)> log) {
    if (worker_.joinable()) return;
    log_ = std::move(log);
    stop_ = false;
    startedMs_ = wallMs();
    // Until the first heartbeat gets through the directory counts as down, and describe() measures
    // from here.
    downSince_ = steadyMs();
    worker_ = std::thread([this] { run(); });
}

void RedisDirectory::stop() {
    {
        // Setting the flag under the lock keeps the wake-up from being lost: otherwise the worker
        // could test its condition, miss the notice and sleep out its full wait.
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    // The worker sends the remaining requests and the leave script on its way out, so the
    // connection may be freed only after the join. A second stop() finds nothing to join or free.
    if (worker_.joinable()) worker_.join();
    if (ctx_) {
        redisFree(ctx_);
        ctx_ = nullptr;
    }
    up_ = false;
}

std::string RedisDirectory::describe() const {
    if (up_) return "up servers=" + std::to_string(servers_.load());
    // downSince_ is 0 while the directory is up and stays so after a clean stop, which then reads
    // as plain "down". An outage of 65000 ms reads as "down for 65s".
    int64_t since = downSince_.load();
    return "down" + (since ? " for " + std::to_string((steadyMs() - since) / 1000) + "s" : "");
}

// Takes any request from the callers. It is either queued for the worker or settled here at once,
// without waiting for Redis.
void RedisDirectory::push(Request r) {
    // These three carry a tag that a caller waits on, so they must end in an answer even when they
    // are not sent.
    bool needsAnswer = r.op == Request::Op::Take || r.op == Request::Op::Redeem ||
                       r.op == Request::Op::Locate;
    {
        std::lock_guard lk(mu_);
        // A room made again under a name whose removal is still kept: its
        // publish overwrites the old entry, and the old removal must not
        // take the new room out later.
        if (r.op == Request::Op::Publish && !lostRemovals_.empty())
            std::erase_if(lostRemovals_, [&](const Request& k) { return k.a == r.room.name; });
        // disconnect() clears up_ under this same lock before it empties the queue. A request is
        // therefore either queued in time to be found there or turned away here; it cannot be left
        // behind in a queue that nobody serves.
        if (up_ && requests_.size() < settings_.maxQueued) {
            requests_.push_back(std::move(r));
            cv_.notify_one();
            return;
        }
    }
    // Down or swamped: an answer at once, so the join goes on without us. A
    // publish is dropped; everything is published again when Redis is back.
    // A removal is kept for then: nothing else would take the room out.
    if (needsAnswer) failRequest(r, up_ ? "directory queue full" : "directory down");
    // keepRemoval() and failRequest() lock mu_ themselves, so both calls have to stay outside the
    // block above.
    if (r.op == Request::Op::Remove) keepRemoval(std::move(r));
}

// Reached from callers through push() and from the worker when a connection breaks. The list has
// the same limit as the queue, so a long outage cannot make it grow without end.
void RedisDirectory::keepRemoval(Request r) {
    std::lock_guard lk(mu_);
    if (lostRemovals_.size() < settings_.maxQueued)
        lostRemovals_.push_back(std::move(r));
    else
        dropOwnRooms_ = true;  // too many to remember: start this server's list afresh
}

// Runs on the worker right after a heartbeat. Removals turned away by a full queue also land in
// the list, so it is checked at each beat and not just after an outage.
void RedisDirectory::sendLostRemovals() {
    std::vector<Request> lost;
    bool dropAll;
    {
        std::lock_guard lk(mu_);
        // Taken out under the lock and sent without it, so callers can go on pushing during the
        // round trip.
        lost.swap(lostRemovals_);
        dropAll = dropOwnRooms_;
        dropOwnRooms_ = false;
    }
    // Dropping the whole list covers the single removals as well, so `lost` is not sent in this
    // case.
    if (dropAll) {
        // The rooms still held come back with the publish that follows a return.
        Reply r = command(ctx_, {"EVALSHA", shas_[kDropOwnS], "0", settings_.serverId});
        if (!r) return disconnect(ctx_->errstr[0] ? ctx_->errstr : "no answer");
        log("dropped this server's " + replyText(r.get()) +
            " listed rooms; the ones it holds are published again");
        DirectoryAnswer a;
        // The same signal as after a reconnect; the owner answers it by publishing its rooms.
        a.kind = DirectoryAnswer::Kind::Changed;
        a.ok = true;
        a.up = true;
        answer(std::move(a));
        return;
    }
    if (lost.empty()) return;
    log("taking out " + std::to_string(lost.size()) +
        " rooms closed while the directory was away");
    // If the connection breaks on the way, serve() puts the unanswered removals back through
    // keepRemoval().
    serve(lost);
}

// An empty `room` asks for any open room of the version. The request holds the version in `a` and
// the room in `b`, the reverse of remove(), so code that reads these fields must look at the
// operation first.
void RedisDirectory::take(uint64_t tag, std::string_view version, std::string_view room) {
    Request r;
    r.op = Request::Op::Take;
    r.tag = tag;
    r.a = std::string(version);
    r.b = std::string(room);
    push(std::move(r));
}

// The script deletes the ticket even if the check fails, so a ticket can be tried once. The answer
// carries `tag` for matching.
void RedisDirectory::redeem(uint64_t tag, std::string_view room, std::string_view ticket) {
    Request r;
    r.op = Request::Op::Redeem;
    r.tag = tag;
    r.a = std::string(room);
    r.ticket = std::string(ticket);
    push(std::move(r));
}

void RedisDirectory::locate(uint64_t tag, std::string_view room) {
    Request r;
    r.op = Request::Op::Locate;
    r.tag = tag;
    r.a = std::string(room);
    push(std::move(r));
}

// The room also brings the tickets used since, which the script clears from the reservations so
// that a player who has arrived is not counted twice. There is no tag and no answer.
void RedisDirectory::publish(DirectoryRoom room) {
    Request r;
    r.op = Request::Op::Publish;
    r.room = std::move(room);
    push(std::move(r));
}

// The version is needed to find the index that lists the room. The script does nothing if another
// server holds the name by now.
void RedisDirectory::remove(std::string_view room, std::string_view version) {
    Request r;
    r.op = Request::Op::Remove;
    r.a = std::string(room);
    r.b = std::string(version);
    push(std::move(r));
}

// Just the latest figures are kept; they travel with the next heartbeat.
void RedisDirectory::setLoad(const server::DirectoryLoad& load) {
    std::lock_guard lk(mu_);
    load_ = load;
}

// Appends to `out` without clearing it, in the order in which the answers were made.
void RedisDirectory::poll(std::vector<DirectoryAnswer>& out) {
    std::lock_guard lk(mu_);
    for (auto& a : answers_) out.push_back(std::move(a));
    answers_.clear();
}

// Called from the worker and, for requests refused in push(), from the caller's own thread. Both
// kinds of result therefore reach the owner through poll().
void RedisDirectory::answer(DirectoryAnswer a) {
    std::lock_guard lk(mu_);
    answers_.push_back(std::move(a));
}

// Any operation other than Take or Redeem is reported as Locate, so callers must pass just the
// three that expect an answer.
void RedisDirectory::failRequest(const Request& r, const std::string& why) {
    DirectoryAnswer a;
    a.kind = r.op == Request::Op::Take     ? DirectoryAnswer::Kind::Take
             : r.op == Request::Op::Redeem ? DirectoryAnswer::Kind::Redeem
                                           : DirectoryAnswer::Kind::Locate;
    a.tag = r.tag;
    // Says that the directory could not be asked. A refusal that came from Redis, such as a full
    // room, has ok set to true and a reason in `error`.
    a.ok = false;
    a.room = r.a;
    a.error = why;
    answer(std::move(a));
}

// ------------------------------------------------------------------ worker

bool RedisDirectory::connect() {
    std::string why;
    redisContext* c = open(settings_.url, settings_.timeoutMs, why);
    if (!c) {
        // Once per outage and cause, not once per retry.
        if (lastConnectError_ != why)
            log("cannot reach " + settings_.url.display() + " (" + why +
                "): joins stay on this server; retrying every " +
                std::to_string(settings_.retryMs) + " ms");
        // Remembered so that the next retry can compare; a different cause is logged again.
        // Success clears it, so the next outage is reported even if its cause is the same.
        lastConnectError_ = why;
        return false;
    }
    lastConnectError_.clear();
    // Calls then send a script's hash instead of its text. Redis forgets loaded scripts when it
    // restarts, so they are loaded anew on each connection.
    shas_.assign(kScripts, {});
    for (int i = 0; i < kScripts; ++i) {
        Reply r = command(c, {"SCRIPT", "LOAD", kScriptText[i]});
        if (!r || r->type != REDIS_REPLY_STRING) {
            log("cannot load a script into " + settings_.url.display() + " (" +
                (r ? replyText(r.get()) : std::string(c->errstr)) + ")");
            // The context is not in ctx_ yet, so disconnect() would not free it.
            redisFree(c);
            return false;
        }
        shas_[size_t(i)] = replyText(r.get());
    }
    // Set last: a non-null ctx_ means that each script has its hash in shas_, which the rest of
    // the worker relies on.
    ctx_ = c;
    return true;
}

// Called on the worker alone. `why` is a string of its own even when a caller passes ctx_->errstr,
// so it outlives the redisFree below.
void RedisDirectory::disconnect(const std::string& why) {
    if (ctx_) {
        redisFree(ctx_);
        ctx_ = nullptr;
    }
    bool was;
    {
        std::lock_guard lk(mu_);
        // The old value tells whether this is the end of a working connection. The log line and
        // the Changed answer thus come once per outage, and not when a first heartbeat fails.
        was = up_.exchange(false);
        if (was) downSince_ = steadyMs();
    }
    if (was) {
        log("lost " + settings_.url.display() + " (" + why +
            "): running matches go on; joins across servers are refused until it is back");
        DirectoryAnswer a;
        a.kind = DirectoryAnswer::Kind::Changed;
        a.ok = true;
        a.up = false;
        answer(std::move(a));
    }
    // What waited for an answer gets one now.
    std::deque<Request> left;
    {
        std::lock_guard lk(mu_);
        // Emptied in one step, because failRequest() and keepRemoval() below take the lock again.
        left.swap(requests_);
    }
    for (auto& r : left) {
        if (r.op == Request::Op::Take || r.op == Request::Op::Redeem ||
            r.op == Request::Op::Locate)
            failRequest(r, "directory down");
        // Publishes are left to vanish here, as rooms are published again after the return.
        if (r.op == Request::Op::Remove) keepRemoval(std::move(r));
    }
}

// The worker's loop. A null ctx_ is how the calls below report a lost connection, so it is tested
// after each one that is followed by more Redis work.
void RedisDirectory::run() {
    int64_t nextBeat = 0;
    while (!stop_) {
        if (!ctx_) {
            if (!connect()) {
                std::unique_lock lk(mu_);
                // Waits between attempts, but stop() ends the wait early.
                cv_.wait_for(lk, std::chrono::milliseconds(settings_.retryMs),
                             [&] { return stop_.load(); });
                continue;
            }
            nextBeat = 0;  // register before anything else
        }
        if (steadyMs() >= nextBeat) {
            beat();
            // Counted from the end of the beat, so a slow answer moves the schedule back and does
            // not cause a burst of beats.
            nextBeat = steadyMs() + settings_.heartbeatMs;
            if (!ctx_) continue;
            sendLostRemovals();
            if (!ctx_) continue;
        }
        std::vector<Request> batch;
        {
            std::unique_lock lk(mu_);
            // Sleeps until a request arrives or the next beat is due. The lower bound of 0 covers
            // a beat that has become overdue in the meantime.
            cv_.wait_for(lk, std::chrono::milliseconds(std::max<int64_t>(0, nextBeat - steadyMs())),
                         [&] { return stop_.load() || !requests_.empty(); });
            // The limit brings the loop back to the heartbeat check during a flood: 1300 waiting
            // requests go out as 512, 512 and 276. Without it a long queue could put off the beat
            // until the entry expires.
            size_t n = std::min<size_t>(requests_.size(), 512);
            for (size_t i = 0; i < n; ++i) {
                batch.push_back(std::move(requests_.front()));
                requests_.pop_front();
            }
        }
        // Empty when the wait ended for a beat or a stop. The lock is free by now, so callers are
        // not held up by the network.
        if (!batch.empty()) serve(batch);
    }
    // A clean stop: what was queued (our rooms' removal) goes out, then our entry.
    if (ctx_) {
        std::vector<Request> rest;
        {
            std::lock_guard lk(mu_);
            for (auto& r : requests_) rest.push_back(std::move(r));
            requests_.clear();
        }
        if (!rest.empty()) serve(rest);
        // serve() may have lost the connection, hence the second test. The leave script compares
        // the instance, so a process that has taken this id over keeps its entry and rooms.
        if (ctx_) command(ctx_, {"EVALSHA", shas_[kLeaveS], "0", settings_.serverId, instance_});
    }
}

// Registers the server or renews its entry, and sweeps servers whose entries have run out. The
// expiry is reset each time, so expiryMs has to be well above heartbeatMs or the entry would lapse
// between two beats.
void RedisDirectory::beat() {
    server::DirectoryLoad load;
    {
        std::lock_guard lk(mu_);
        // Copied so that setLoad() does not wait for the round trip.
        load = load_;
    }
    // The order must match the script's ARGV list. The "0" says that no keys follow, which makes
    // each later argument an ARGV entry.
    Reply r = command(ctx_, {"EVALSHA", shas_[kBeatS], "0", settings_.serverId, instance_,
                             settings_.publicAddress, std::to_string(settings_.expiryMs),
                             std::to_string(load.clients), std::to_string(load.rooms),
                             std::to_string(load.players), std::to_string(startedMs_)});
    if (!r) return disconnect(ctx_->errstr[0] ? ctx_->errstr : "no answer");
    // Anything but the script's five values is an error. Missing scripts call for a reconnect,
    // which loads them; after other errors the connection is kept and the next beat tries again.
    if (r->type != REDIS_REPLY_ARRAY || r->elements < 5) {
        std::string why = replyText(r.get());
        if (why.rfind("NOSCRIPT", 0) == 0) return disconnect("its scripts were flushed");
        log("heartbeat refused: " + why);
        return;
    }
    servers_ = std::atoi(element(r.get(), 2).c_str());
    bool fresh = element(r.get(), 0) == "1";
    std::string previous = element(r.get(), 1);
    int swept = std::atoi(element(r.get(), 3).c_str());
    // A dead server may have had no rooms, so the list of ids is tested as well as the count.
    if (swept > 0 || !element(r.get(), 4).empty())
        log("swept " + std::to_string(swept) + " rooms of servers gone silent: " +
            element(r.get(), 4));
    // Up is declared here and not in connect(), so requests are accepted only once this server's
    // entry exists.
    bool wasUp = up_.exchange(true);
    downSince_ = 0;
    // `fresh` can be set on a working connection, when the entry ran out between beats. The script
    // has then dropped this server's rooms, so the owner needs the Changed answer just as after a
    // reconnect.
    if (!wasUp || fresh) {
        // A previous instance on the first success means that the id was in use. After an expiry
        // of our own entry the script finds no instance, and `previous` is empty.
        if (!previous.empty() && fresh && !everUp_)
            log("server id " + settings_.serverId + " was registered by another process (" +
                previous + "); its rooms are dropped and this process takes the id over");
        else if (fresh && everUp_)
            log("this server's entry had expired; it is published again");
        log(std::string(everUp_ ? "back at " : "connected to ") + settings_.url.display() +
            " as server " + settings_.serverId + " (" + settings_.publicAddress + "), " +
            std::to_string(servers_.load()) + " servers in the fleet; heartbeat every " +
            std::to_string(settings_.heartbeatMs) + " ms, gone after " +
            std::to_string(settings_.expiryMs) + " ms without one");
        everUp_ = true;
        DirectoryAnswer a;
        a.kind = DirectoryAnswer::Kind::Changed;
        a.ok = true;
        a.up = true;
        answer(std::move(a));
    }
}

// Replies are matched to requests by position alone, so each case below must add exactly one
// command.
void RedisDirectory::serve(std::vector<Request>& batch) {
    // Pipelined: every command of the batch goes out, then the replies come
    // back in order.
    std::vector<std::vector<std::string>> cmds;
    cmds.reserve(batch.size());
    for (auto& r : batch) {
        switch (r.op) {
            case Request::Op::Take:
                // Made here and kept in the request, because the script's reply names the room,
                // server and address but not the ticket.
                r.ticket = randomHex(16);
                cmds.push_back({"EVALSHA", shas_[kTakeS], "0", r.a, r.ticket,
                                std::to_string(settings_.ticketMs), r.b, kTakePage});
                break;
            case Request::Op::Redeem:
                cmds.push_back(
                    {"EVALSHA", shas_[kRedeemS], "0", r.ticket, r.a, settings_.serverId});
                break;
            case Request::Op::Locate:
                cmds.push_back({"EVALSHA", shas_[kLocateS], "0", r.a});
                break;
            case Request::Op::Publish: {
                auto& m = r.room;
                std::vector<std::string> c{"EVALSHA",
                                           shas_[kPublishS],
                                           "0",
                                           m.name,
                                           settings_.serverId,
                                           m.version,
                                           std::to_string(m.maxPlayers),
                                           std::to_string(m.players),
                                           m.open ? "1" : "0",
                                           m.listed ? "1" : "0"};
                // These follow the seven fixed values, so the script finds them from ARGV[8] on.
                for (auto& t : m.consumed) c.push_back(t);
                cmds.push_back(std::move(c));
                break;
            }
            case Request::Op::Remove:
                cmds.push_back({"EVALSHA", shas_[kRemoveS], "0", r.a, r.b, settings_.serverId});
                break;
        }
    }
    for (auto& c : cmds) {
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (auto& a : c) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
        // This formats the command into the context's buffer, so the pointer lists may go at the
        // end of each round. The first redisGetReply below does the writing.
        redisAppendCommandArgv(ctx_, int(argv.size()), argv.data(), lens.data());
    }
    for (size_t i = 0; i < batch.size(); ++i) {
        Request& req = batch[i];
        void* raw = nullptr;
        if (redisGetReply(ctx_, &raw) != REDIS_OK || !raw) {
            std::string why = ctx_->errstr[0] ? ctx_->errstr : "no answer";
            // Requests before `i` have had their replies. If the fourth of ten fails, i is 3 and
            // the entries 3 to 9 are settled here.
            for (size_t k = i; k < batch.size(); ++k) {
                if (batch[k].op == Request::Op::Take || batch[k].op == Request::Op::Redeem ||
                    batch[k].op == Request::Op::Locate)
                    failRequest(batch[k], "directory down");
                // It may have gone through; a removal is safe to send twice.
                if (batch[k].op == Request::Op::Remove) keepRemoval(std::move(batch[k]));
            }
            return disconnect(why);
        }
        Reply r(static_cast<redisReply*>(raw));
        // An error concerns this one command; the replies behind it are still in step, so the loop
        // can go on.
        if (r->type == REDIS_REPLY_ERROR) {
            std::string why = replyText(r.get());
            log("a request failed: " + why);
            if (req.op == Request::Op::Take || req.op == Request::Op::Redeem ||
                req.op == Request::Op::Locate)
                failRequest(req, why);
            // The stored hashes are useless once Redis has dropped its scripts. Disconnecting
            // leads run() back to connect(), which loads them again.
            if (why.rfind("NOSCRIPT", 0) == 0) {
                for (size_t k = i + 1; k < batch.size(); ++k) {
                    void* skip = nullptr;
                    if (redisGetReply(ctx_, &skip) == REDIS_OK && skip)
                        freeReplyObject(skip);
                    if (batch[k].op == Request::Op::Take || batch[k].op == Request::Op::Redeem ||
                        batch[k].op == Request::Op::Locate)
                        failRequest(batch[k], "directory scripts flushed");
                }
                return disconnect("its scripts were flushed");
            }
            continue;
        }
        DirectoryAnswer a;
        a.tag = req.tag;
        // Means that Redis answered, not that the request was granted; a reason for refusal goes
        // into `error`.
        a.ok = true;
        switch (req.op) {
            case Request::Op::Take:
                a.kind = DirectoryAnswer::Kind::Take;
                a.room = element(r.get(), 0);
                // The script returns an empty room with a reason, for example {'', 'full'}. The
                // ticket stays blank then, since nothing was reserved under it.
                if (a.room.empty()) {
                    a.error = element(r.get(), 1);
                } else {
                    a.server = element(r.get(), 1);
                    a.address = element(r.get(), 2);
                    a.ticket = req.ticket;
                }
                answer(std::move(a));
                break;
            case Request::Op::Redeem:
                a.kind = DirectoryAnswer::Kind::Redeem;
                a.room = req.a;
                a.error = replyText(r.get());
                // The script reports success as a word; callers see it as an empty error.
                if (a.error == "ok") a.error.clear();
                answer(std::move(a));
                break;
            case Request::Op::Locate:
                a.kind = DirectoryAnswer::Kind::Locate;
                a.room = req.a;
                // Both fields are empty when the room is unknown or its server's entry has run
                // out, with ok still true.
                a.server = element(r.get(), 0);
                a.address = element(r.get(), 1);
                answer(std::move(a));
                break;
            case Request::Op::Publish:
                // The script returns 0 when the name belongs to another server whose entry is
                // alive. Nothing was written, so the other server's room stays as it was.
                if (r->type == REDIS_REPLY_INTEGER && r->integer == 0)
                    log("room " + req.room.name +
                        " is listed by another live server; not published");
                break;
            case Request::Op::Remove:
                break;
        }
    }
}

// ------------------------------------------------------------------ the list

int listFleet(const DirectoryUrl& url, std::FILE* out, std::FILE* err, int timeoutMs) {
    std::string why;
    redisContext* c = open(url, timeoutMs, why);
    if (!c) {
        std::fprintf(err, "kelm-server: cannot reach %s (%s)\n", url.display().c_str(), why.c_str());
        return 1;
    }
    // HGETALL returns fields and values in turn, hence the step of two. A missing key and a failed
    // call both give an empty map.
    auto hash = [&](const std::string& key) {
        std::map<std::string, std::string> h;
        Reply r = command(c, {"HGETALL", key});
        if (r && r->type == REDIS_REPLY_ARRAY)
            for (size_t i = 0; i + 1 < r->elements; i += 2)
                h[replyText(r->element[i])] = replyText(r->element[i + 1]);
        return h;
    };
    auto members = [&](const std::string& key) {
        std::vector<std::string> v;
        Reply r = command(c, {"SMEMBERS", key});
        if (r && r->type == REDIS_REPLY_ARRAY)
            for (size_t i = 0; i < r->elements; ++i) v.push_back(replyText(r->element[i]));
        // Redis returns set members in no fixed order; sorting keeps the listing the same from run
        // to run.
        std::sort(v.begin(), v.end());
        return v;
    };
    // Beats and creation times were stamped with Redis's clock, so ages are measured against it
    // too, and a wrong clock on this machine does not matter. The call also proves that Redis
    // answers before anything is printed.
    Reply t = command(c, {"TIME"});
    if (!t || t->type != REDIS_REPLY_ARRAY) {
        std::fprintf(err, "kelm-server: %s does not answer (%s)\n", url.display().c_str(),
                     t ? replyText(t.get()).c_str() : c->errstr);
        redisFree(c);
        return 1;
    }
    // TIME gives seconds and microseconds: 1700 and 250000 become 1700250 ms.
    long long now = std::atoll(element(t.get(), 0).c_str()) * 1000 +
                    std::atoll(element(t.get(), 1).c_str()) / 1000;
    struct Row {
        std::string id;
        std::map<std::string, std::string> h;
        std::vector<std::string> rooms;
    };
    std::vector<Row> servers;
    for (auto& id : members("kelm:servers")) {
        auto h = hash("kelm:srv:" + id);
        if (h.empty()) continue;  // gone, not yet swept
        servers.push_back({id, h, members("kelm:srvrooms:" + id)});
    }
    std::fprintf(out, "fleet at %s: %zu servers\n", url.display().c_str(), servers.size());
    std::fprintf(out, "%-16s %-22s %8s %6s %8s %10s\n", "server", "address", "clients", "rooms",
                 "players", "heard");
    long long players = 0;
    size_t roomCount = 0;
    for (auto& s : servers) {
        // A missing field reads as an empty string, which atoll turns into 0. With now at 1700250
        // and a beat at 1698250 the column shows 2.0s.
        long long beat = std::atoll(s.h["beat"].c_str());
        std::fprintf(out, "%-16s %-22s %8s %6s %8s %8.1fs\n", s.id.c_str(), s.h["addr"].c_str(),
                     s.h["clients"].c_str(), s.h["rooms"].c_str(), s.h["players"].c_str(),
                     double(now - beat) / 1000.0);
    }
    std::fprintf(out, "\n%-24s %-16s %-8s %8s %-7s %10s\n", "room", "server", "version", "players",
                 "state", "age");
    for (auto& s : servers)
        for (auto& name : s.rooms) {
            auto h = hash("kelm:room:" + name);
            // The set and the room are read by separate commands, so a room may have closed or
            // moved to another server in between. Skipping it keeps it from being counted under
            // two servers.
            if (h.empty() || h["server"] != s.id) continue;
            ++roomCount;
            players += std::atoll(h["players"].c_str());
            std::string places = h["players"] + "/" + h["max"];
            std::fprintf(out, "%-24s %-16s %-8s %8s %-7s %9.1fs\n", name.c_str(), s.id.c_str(),
                         h["version"].c_str(), places.c_str(),
                         h["listed"] == "1" ? "open" : "closed",
                         double(now - std::atoll(h["created"].c_str())) / 1000.0);
        }
    // The totals count the room entries printed above, so they can differ from the load figures
    // that the servers sent with their last beats.
    std::fprintf(out, "\n%zu servers, %zu rooms, %lld players\n", servers.size(), roomCount, players);
    redisFree(c);
    return 0;
}

}  // namespace kelm::fleet
