#!/usr/bin/env python3
"""Online matches between kelm processes that connected to different servers of one fleet.

  fleet_match_test.py BUILD_DIR CASE

Starts a redis-server on a free loopback port (its own temporary folder) and kelm-server
processes that share it as their room directory; headless kelm peers connect to different
servers, meet through a redirect and play to the result, with the agreement checks of the
online matches.

Cases: matches (two matches, each between peers of two servers), kill-server (a server of the
fleet is killed mid-match: its players are back in the menu, the other server's match ends),
kill-redis (Redis is killed mid-match: the match ends normally, new joins stay on their server,
and players of two servers meet again once Redis is back).
"""
import importlib.machinery
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
om = importlib.machinery.SourceFileLoader("online_match", os.path.join(ROOT, "scripts", "online-match")).load_module()
omt = importlib.machinery.SourceFileLoader("online_match_test",
                                           os.path.join(ROOT, "tests", "online", "online_match_test.py")).load_module()
REDIS = shutil.which("redis-server") or "/usr/bin/redis-server"
# Slower builds (the sanitizers) stretch the time limits by this much.
TIME_SCALE = float(os.environ.get("KELM_TEST_TIME_SCALE", "1"))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def redis_cli(port, *args):
    """One command through a bare socket (RESP), so the test needs no client package."""
    s = socket.create_connection(("127.0.0.1", port), timeout=2)
    cmd = "*%d\r\n" % len(args) + "".join("$%d\r\n%s\r\n" % (len(a.encode()), a) for a in args)
    s.sendall(cmd.encode())
    data = s.recv(65536).decode(errors="replace")
    s.close()
    return data


def weak_castles(work, strength=0):
    """Weak castles: with no strength the master ends each battle as soon as it starts; with a
    little, the first units to arrive bring one down."""
    root = os.path.join(work, "weak%d" % strength)
    os.makedirs(os.path.join(root, "templates"), exist_ok=True)
    with open(os.path.join(ROOT, "content", "templates", "Online castle.json")) as f:
        doc = json.load(f)
    for c in doc["components"]:
        for part in c.get("castleParts", []):
            part["strength"] = strength
    with open(os.path.join(root, "templates", "Online castle.json"), "w") as f:
        json.dump(doc, f)
    return root


class FleetCase(omt.Case):
    def setUp(self):
        super().setUp()
        if not os.access(REDIS, os.X_OK):
            self.skipTest("redis-server is not installed; scripts/deps installs it")
        self.redis_port = free_port()
        self.redis_dir = os.path.join(self.work, "redis")
        os.makedirs(self.redis_dir)
        self.start_redis()

    def start_redis(self):
        self.redis = om.Proc("redis", [REDIS, "--port", str(self.redis_port), "--bind", "127.0.0.1",
                                       "--dir", self.redis_dir, "--save", "", "--appendonly", "no"])
        self.procs.append(self.redis)
        if self.redis.wait_line("Ready to accept connections", 10) is None:
            self.fail("redis-server did not start:\n" + self.redis.output())
        return time.monotonic()

    def fleet_server(self, sid):
        return self.server(["--directory", "redis://127.0.0.1:%d" % self.redis_port, "--public-address",
                            "127.0.0.1", "--server-id", sid, "--stats-interval", "1"])

    def meet(self, first, second, s_first, s_second, content, bots, exit_after=None):
        """`first` connects to s_first and waits in its lobby; `second` connects to s_second."""
        a = self.peer(first, s_first.port, 40, content, bots, exit_after)
        self.assertIsNotNone(a.wait_line("online: lobby (master)", 30), a.output()[-2000:])
        b = self.peer(second, s_second.port, 40, content, bots, exit_after)
        return a, b

    def test_matches(self):
        # Two matches, each between peers of two servers (the second peer redirected to the
        # first's). The first runs the battle a few seconds with full castles and gets the
        # whole agreement check; the second, with castles of no strength, is played to its
        # result and gets the battle's agreement check (the same as on one server).
        s1, s2 = self.fleet_server("s1"), self.fleet_server("s2")
        weak = weak_castles(self.work)
        plan = (("Alice", "Bob", s1, s2, [], ["quit-after-start=4"], None),
                ("Carol", "Dave", s2, s1, [weak], [], 2))
        for first, second, sa, sb, content, bots, exit_after in plan:
            a, b = self.meet(first, second, sa, sb, content, bots, exit_after)
            self.finish(a, b)
            sa_sum, sb_sum = self.summary(first), self.summary(second)
            oa, ob = omt.online(sa_sum), omt.online(sb_sum)
            self.assertEqual(oa.get("role"), "master")
            self.assertEqual(ob.get("role"), "client")
            self.assertEqual(oa.get("room"), ob.get("room"))
            # The second peer asked its own server and was sent to the first's.
            self.assertIsNotNone(sb.find("sent to server %s" % ("s1" if sa is s1 else "s2")), sb.output()[-2000:])
            self.assertIsNotNone(sa.find("room %s: player 2 '%s' joined" % (oa["room"], second)), sa.output()[-2000:])
            if not content:
                self.check_agreement(sa_sum, sb_sum)
                continue
            for o in (oa, ob):
                self.assertEqual(o["scenes"][:3], ["Start Menu", "Lobby", "Online Battle"], o["scenes"])
                self.assertIn("startGameAfter", o, "StartGame never arrived")
                self.assertEqual(o["refusedTotal"], 0)
                self.assertEqual(o.get("left"), "ended", o)
                self.assertTrue(o.get("resultShown"))
            for me, other in ((oa, ob), (ob, oa)):
                self.assertEqual(set(me["banner"]["local"]), {me["nickname"]})
                self.assertEqual(set(me["banner"]["enemy"]), {other["nickname"]})
            self.assertEqual(sorted([oa.get("result"), ob.get("result")]), ["DEFEAT", "VICTORY"])
            # The same agreement on the result as a match on one server.
            bad = om.check_battle({"peers": [{"summary": sa_sum}, {"summary": sb_sum}]})
            self.assertEqual(bad, [], "%s / %s" % (first, second))
        # No room is left open in the directory once the matches are over.
        self.assertIn(":0\r\n", redis_cli(self.redis_port, "ZCARD", "kelm:open:1"))

    def held_lobby(self, seconds):
        hold = omt.hold_lobby_content(self.work)
        with open(os.path.join(hold, "scenes", "Lobby.json")) as f:
            doc = json.load(f)
        for o in doc["objects"]:
            for c in o.get("components", []):
                if c.get("type") == "Lobby":
                    c["startDelay"] = seconds
        with open(os.path.join(hold, "scenes", "Lobby.json"), "w") as f:
            json.dump(doc, f)
        return hold

    def test_kill_redis(self):
        s1, s2 = self.fleet_server("s1"), self.fleet_server("s2")
        weak = weak_castles(self.work)
        hold = self.held_lobby(5)
        # Ann (s1) and Ben (s2 -> s1) meet, and Redis goes while they wait in the lobby.
        a, b = self.meet("Ann", "Ben", s1, s2, [hold, weak], [], 2)
        self.assertIsNotNone(a.wait_line("Second player entered (Ben)", 30), a.output()[-2000:])
        self.redis.kill()
        for s in (s1, s2):
            self.assertIsNotNone(s.wait_line("directory: lost", 5), s.output()[-2000:])
        # Their match goes on to its result.
        self.finish(a, b)
        results = sorted(omt.online(self.summary(n)).get("result") for n in ("Ann", "Ben"))
        self.assertEqual(results, ["DEFEAT", "VICTORY"])
        # A new player is matched on her own server, and the server says why.
        c = self.peer("Cat", s2.port, 60, [weak], [], 2)
        self.assertIsNotNone(c.wait_line("online: lobby (master)", 30), c.output()[-2000:])
        line = s2.find("directory down: client")
        self.assertIsNotNone(line, s2.output()[-2000:])
        self.assertIsNotNone(s2.find("joins across servers are refused until it is back"))
        # Redis back: players of two servers meet again within seconds.
        back = self.start_redis()
        for s in (s1, s2):
            self.assertIsNotNone(s.wait_line("directory: back at", 5, since=back), s.output()[-2000:])
        d = self.peer("Dan", s1.port, 60, [weak], [], 2)
        # (Cat, alone a while, may be trying the other rooms just then: either may be the master.)
        met = None
        deadline = time.monotonic() + 30
        while met is None and time.monotonic() < deadline:
            met = c.find("Second player entered (Dan)", since=back) or d.find("Second player entered (Cat)")
            time.sleep(0.1)
        self.assertIsNotNone(met, c.output()[-2000:] + "\n" + d.output()[-2000:])
        self.assertLess(met - back, 10.0)
        self.assertTrue(s1.find("sent to server s2", since=back) or s2.find("sent to server s1", since=back),
                        s1.output()[-1500:] + "\n" + s2.output()[-1500:])
        self.finish(c, d)

    def test_kill_server(self):
        s1, s2 = self.fleet_server("s1"), self.fleet_server("s2")
        # Ann (s1) and Ben (s2 -> s1) play on s1; Cat and Dan play on s2 with weak castles held
        # in the lobby a while, so their match ends after s1 is gone.
        a, b = self.meet("Ann", "Ben", s1, s2, [], ["matches=1"])
        self.assertIsNotNone(a.wait_line("online: StartGame", 40), a.output()[-2000:])
        self.assertIsNotNone(b.find("online: lobby"), b.output()[-2000:])
        hold = self.held_lobby(6)
        weak = weak_castles(self.work)
        c = self.peer("Cat", s2.port, 40, [hold, weak], [], 2)
        self.assertIsNotNone(c.wait_line("online: lobby (master)", 30), c.output()[-2000:])
        d = self.peer("Dan", s2.port, 40, [hold, weak], [], 2)
        self.assertIsNotNone(c.wait_line("Second player entered (Dan)", 30), c.output()[-2000:])
        # s1's entry expires at most its expiry after the kill (its last heartbeat came before it)
        # and s2's next heartbeat sweeps its rooms: 5 s with the defaults. The margin allows for
        # a loaded machine, as the time limits do.
        beat = re.search(r"heartbeat every (\d+) ms, gone after (\d+) ms", s2.output())
        self.assertIsNotNone(beat, s2.output()[-2000:])
        bound = (int(beat.group(1)) + int(beat.group(2))) / 1000 + 1.0 * TIME_SCALE
        killed = s1.kill()
        # s1 and its room leave the directory in time (watched first: the menu lines below are
        # kept with their times, so nothing is missed meanwhile).
        gone = None
        deadline = time.monotonic() + 2 * bound
        while time.monotonic() < deadline:
            servers = redis_cli(self.redis_port, "SMEMBERS", "kelm:servers")
            rooms = redis_cli(self.redis_port, "EXISTS", "kelm:srvrooms:s1")
            if "s1" not in servers and ":0\r\n" in rooms:
                gone = time.monotonic()
                break
            time.sleep(0.05)
        self.assertIsNotNone(gone, "s1 stayed in the directory")
        self.assertLess(gone - killed, bound)
        # Ann and Ben are back in the menu once their game's peer timeout (5 s) is out.
        for p in (a, b):
            back = p.wait_line("online: back in the menu", 15, since=killed)
            self.assertIsNotNone(back, p.output()[-2000:])
            self.assertLess(back - killed, 5.0 + 3.0 * TIME_SCALE)
        # The match on s2 goes on to its result.
        self.finish(c, d)
        results = sorted(omt.online(self.summary(n)).get("result") for n in ("Cat", "Dan"))
        self.assertEqual(results, ["DEFEAT", "VICTORY"])


if __name__ == "__main__":
    omt.BUILD = sys.argv[1]
    case = sys.argv[2].replace("-", "_")
    suite = unittest.TestSuite([FleetCase("test_" + case)])
    res = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if res.wasSuccessful() else 1)
