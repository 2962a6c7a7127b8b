#!/usr/bin/env python3
"""Online matches over real processes: a kelm-server on 127.0.0.1 and headless kelm peers.

  online_match_test.py BUILD_DIR CASE

Cases: agreement, banner (no advert banner over the battle), lossy, race (20 pairs started in the same second), the ways out
(lobby-leave, match-leave, kill-{client,master,server}-{lobby,match}), and battles played to
their result: battle-seedN (one seed each), battle-lossy, rogue (a forging client), mass-bomb (one bomb
kills hundreds of units in a still battle of 2 x 500), orders and orders-touch-lossy (both bots
select, order and bomb; the second on the touch controls through a lossy relay).
"""
import importlib.machinery
import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
om = importlib.machinery.SourceFileLoader("online_match", os.path.join(ROOT, "scripts", "online-match")).load_module()

BUILD = None


def hold_lobby_content(work):
    """A content folder whose lobby keeps both players 60 s before the battle."""
    root = os.path.join(work, "hold-lobby")
    os.makedirs(os.path.join(root, "scenes"), exist_ok=True)
    with open(os.path.join(ROOT, "content", "scenes", "Lobby.json")) as f:
        doc = json.load(f)
    for o in doc["objects"]:
        for c in o.get("components", []):
            if c.get("type") == "Lobby":
                c["startDelay"] = 60
    with open(os.path.join(root, "scenes", "Lobby.json"), "w") as f:
        json.dump(doc, f)
    return root


def orders_content(work):
    """Quick-battle where only the gate and the two walls beside it hold (the other parts break at
    the first blow and count nothing) and the bomb charges in four seconds: a battle of the orders
    bots ends in about half a minute with several orders and bombs on each side."""
    root = os.path.join(work, "orders-battle")
    os.makedirs(os.path.join(root, "templates"), exist_ok=True)
    with open(os.path.join(QUICK, "templates", "Online castle.json")) as f:
        doc = json.load(f)
    for c in doc["components"]:
        if c.get("type") == "CastleMultiplayer":
            for part in c["castleParts"]:
                part["strength"] = 1 if part["castlePart"] == "Castle gate" else 0
            c["bombLoadingSpeed"] = 0.25
    with open(os.path.join(root, "templates", "Online castle.json"), "w") as f:
        json.dump(doc, f)
    return root


QUICK = os.path.join(HERE, "content", "quick-battle")
MASS = os.path.join(HERE, "content", "mass-battle")
# Seeds of the CI run; scripts/online-match --seeds 10 plays more.
BATTLE_SEEDS = (1, 2)


def online(summary):
    return (summary or {}).get("online", {})


class Case(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelm-online-test-")
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            p.kill()
            p.wait(5)
        shutil.rmtree(self.work, ignore_errors=True)

    def peer(self, name, port, seconds, content=(), bots=(), exit_after=None):
        p = om.start_peer(BUILD, name, port, os.path.join(self.work, name), os.path.join(self.work, name + ".json"),
                          seconds, content, list(bots), exit_after)
        self.procs.append(p)
        return p

    def server(self, args=(), port=0):
        s = om.start_server(BUILD, list(args), port)
        self.procs.append(s)
        return s

    def summary(self, name):
        return om.read_summary(os.path.join(self.work, name + ".json"))

    def finish(self, *peers, timeout=120):
        for p in peers:
            p.wait(timeout)
            self.assertEqual(p.p.returncode, 0, p.name + " failed:\n" + p.output()[-3000:])

    def stop(self, *peers):
        """Ends peers that have shown what the test needs: SIGTERM ends a run after its frame,
        with its summary written, instead of waiting out its run time."""
        for p in peers:
            p.kill(signal.SIGTERM)
        self.finish(*peers, timeout=30)

    # ---------------------------------------------------------------- agreement

    def check_agreement(self, a, b):
        oa, ob = online(a), online(b)
        self.assertEqual(oa.get("room"), ob.get("room"))
        self.assertEqual(sorted([oa.get("role"), ob.get("role")]), ["client", "master"])
        for o in (oa, ob):
            self.assertEqual(o["scenes"][:3], ["Start Menu", "Lobby", "Online Battle"], o["scenes"])
            self.assertIn("startGameAfter", o, "StartGame never arrived")
            self.assertLess(o["startGameAfter"], 3.0)
            self.assertEqual(o["refusedTotal"], 0)
        for me, other in ((oa, ob), (ob, oa)):
            self.assertEqual(set(me["banner"]["local"]), {me["nickname"]})
            self.assertEqual(set(me["banner"]["enemy"]), {other["nickname"]})
            self.assertEqual(len(me["castles"]), 2)
            by = {c["owner"]: c for c in me["castles"]}
            m, c = by["master"], by["client"]
            self.assertAlmostEqual(m["position"][0], 40, places=3)
            self.assertAlmostEqual(m["rotationY"] % 360, 180, places=2)
            self.assertAlmostEqual(c["position"][0], -40, places=3)
            self.assertAlmostEqual(min(c["rotationY"] % 360, 360 - c["rotationY"] % 360), 0, places=2)
            self.assertEqual({t for t in m["partTags"] if t}, {"Master Castle"})
            self.assertEqual({t for t in c["partTags"] if t}, {"Client Castle"})
            self.assertTrue(m["flagColors"] and all(f == [1, 0, 0, 1] for f in m["flagColors"]))
            self.assertTrue(c["flagColors"] and all(f == [0, 0, 1, 1] for f in c["flagColors"]))
            self.assertEqual(sum(1 for x in me["castles"] if x["mine"]), 1)

    def test_agreement(self):
        s = self.server()
        a = self.peer("Alice", s.port, 30, bots=["quit-after-start=4"])
        b = self.peer("Bob", s.port, 30, bots=["quit-after-start=4"])
        self.finish(a, b)
        self.check_agreement(self.summary("Alice"), self.summary("Bob"))

    def test_banner(self):
        # Peers started straight into the online menu, as scripts/online-match starts them: the
        # advert banner their first screen shows is gone once the battle runs.
        s = self.server()
        a = self.peer("Alice", s.port, 40)
        b = self.peer("Bob", s.port, 40)
        for p in (a, b):
            self.assertIsNotNone(p.wait_line("online: StartGame", 30), p.output()[-3000:])
        time.sleep(1.0)
        self.stop(a, b)
        for name in ("Alice", "Bob"):
            summary = self.summary(name)
            self.assertEqual(summary["activeScene"], "Online Battle", name)
            self.assertTrue(summary["adverts"]["ownerAlive"], name)
            self.assertFalse(summary["adverts"]["bannerOnScreen"], name + ": the banner covers the battle")

    def test_ended(self):
        # Castles without strength: the master ends the battle as soon as it starts. Both stay on
        # the result panel after leaving the room (the answer of BattleEnded() outlives the own
        # castle), with opposite results, until --exit-after-match stops them.
        root = os.path.join(self.work, "weak")
        os.makedirs(os.path.join(root, "templates"))
        with open(os.path.join(ROOT, "content", "templates", "Online castle.json")) as f:
            doc = json.load(f)
        for c in doc["components"]:
            for part in c.get("castleParts", []):
                part["strength"] = 0
        with open(os.path.join(root, "templates", "Online castle.json"), "w") as f:
            json.dump(doc, f)
        s = self.server()
        a = self.peer("Alice", s.port, 40, [root], exit_after=2)
        b = self.peer("Bob", s.port, 40, [root], exit_after=2)
        self.finish(a, b)
        results = {}
        for name in ("Alice", "Bob"):
            summary = self.summary(name)
            o = online(summary)
            self.assertEqual(o.get("left"), "ended", o)
            self.assertTrue(o.get("resultShown"))
            self.assertEqual(summary["activeScene"], "Online Battle")
            self.assertFalse(o["inRoom"])
            self.assertFalse(o["localCastle"])
            self.assertLess(summary["runTime"], 35, "the run did not stop after the result")
            results[o["role"]] = o.get("result")
        self.assertEqual(sorted(results.values()), ["DEFEAT", "VICTORY"], results)

    def test_lossy(self):
        # 10 % loss and 100 ms delay in front of each peer: the match still starts on both.
        s = self.server()
        relays = []
        for i in range(2):
            r = om.start_relay(BUILD, s.port, 0.1, 100, 7 + i)
            self.procs.append(r)
            relays.append(r)
        a = self.peer("Alice", relays[0].port, 40, bots=["quit-after-start=4"])
        b = self.peer("Bob", relays[1].port, 40, bots=["quit-after-start=4"])
        self.finish(a, b)
        self.check_agreement(self.summary("Alice"), self.summary("Bob"))

    def test_room_refused(self):
        # The server makes one room a minute per address. The player's first room is granted; alone
        # in its lobby it leaves to look for another, and the new room it makes is refused: a few
        # tries, then back in the online menu. There the battle button's search is refused the same
        # way and ends at the main panel, the connection still up.
        s = self.server(["--max-rooms-per-address-per-minute", "1"])
        a = self.peer("Alice", s.port, 60, bots=["matches=2", "searches=2"])
        self.assertIsNotNone(a.wait_line("online: back in the menu (no room)", 40), a.output()[-3000:])
        self.assertIsNotNone(a.wait_line("online: no room to play in", 20, since=a.find("online: back in the menu")),
                             a.output()[-3000:])
        time.sleep(1.5)  # the bot presses nothing more
        self.stop(a)
        summary = self.summary("Alice")
        o = online(summary)
        self.assertEqual(summary["activeScene"], "Start Menu")
        self.assertEqual(o["scenes"], ["Start Menu", "Lobby", "Start Menu"], o["scenes"])
        self.assertEqual(o["matches"][-1].get("left"), "no room")
        self.assertTrue(o["matches"][-1].get("backInMenu"))
        self.assertEqual(o["searches"]["failed"], 2)
        # Each search: the first try and three more, all refused.
        self.assertEqual(o["searches"]["roomsRefused"], 8)
        self.assertEqual(o["searches"]["lastFailure"], "the server makes no more rooms now")
        self.assertEqual(o["menu"], {"mainPanel": True, "searchingPanel": False, "isConnecting": False})
        self.assertTrue(o["connected"])
        self.assertFalse(o["inRoom"])
        self.assertEqual(a.output().count("no room to play in (the server makes no more rooms now); back in the menu"), 2)

    def test_race(self):
        # 20 pairs, each pair started in the same second on its own server, five pairs at a time:
        # every pair meets, and nobody waits more than 15 s from the battle button to "StartGame".
        waits = []
        for batch in range(4):
            pairs = []
            for i in range(5):
                s = self.server()
                names = ("A%d%d" % (batch, i), "B%d%d" % (batch, i))
                pairs.append([self.peer(n, s.port, 30, bots=["leave-after=0.5"], exit_after=0) for n in names])
            for pair in pairs:
                self.finish(*pair, timeout=60)
                oa, ob = (online(self.summary(p.name)) for p in pair)
                self.assertEqual(oa.get("room"), ob.get("room"), pair[0].name)
                for o in (oa, ob):
                    # The wait runs from the battle button to "StartGame" (process start-up
                    # under load is not the player's wait).
                    self.assertIn("startGameWait", o, "%s never started" % o.get("nickname"))
                    waits.append(o["startGameWait"])
                    self.assertLess(o["startGameWait"], 15.0, o.get("nickname"))
        print("race: %d peers started after %.1f .. %.1f s (median %.1f)" %
              (len(waits), min(waits), max(waits), sorted(waits)[len(waits) // 2]))

    # ---------------------------------------------------------------- battles

    def battle(self, seed, **opts):
        # Battles run in real time and two bots that keep replacing their losses can hold each
        # other for minutes (52 s to 3:24 over ten seeds): the run time leaves room for a long one.
        res = om.run_match(dict({"build": BUILD, "work": os.path.join(self.work, "seed%d" % seed), "seconds": 420,
                                 "content": [QUICK], "exit_after": 1, "seed": seed}, **opts))
        for p in res["peers"]:
            self.assertEqual(p["exit"], 0, p["name"] + " failed:\n" + p["proc"].output()[-3000:])
        return res

    def battle_seed(self, seed):
        res = self.battle(seed)
        bad = om.check_battle(res)
        print(om.battle_row(seed, res, bad))
        self.assertEqual(bad, [], "seed %d" % seed)
        m = next(online(p["summary"]) for p in res["peers"] if online(p["summary"]).get("role") == "master")
        # Both bots deployed, units died on both sides, and each side fielded a mix of kinds.
        self.assertGreater(m["unitsCreated"]["master"], 3)
        self.assertGreater(m["unitsCreated"]["client"], 3)
        self.assertGreater(m["killedEnemies"], 0)
        self.assertGreater(m["killedAllies"], 0)
        for side in ("master", "client"):
            self.assertGreaterEqual(len(m["unitTypesCreated"][side]), 3, m["unitTypesCreated"])

    def test_battle_lossy(self):
        # 10 % loss and 100 ms delay in front of each peer: the battle still ends, and agrees.
        res = self.battle(3, lossy=0.1, delay_ms=100)
        # Deploy requests sent within the last round trip (400 ms through both relays, a second or
        # more with resends) may still be on their way when the battle ends.
        bad = om.check_battle(res, in_flight=2, settle_s=3.0)
        print(om.battle_row(3, res, bad))
        if bad:
            for p in res["peers"]:
                print("--- %s:\n%s" % (p["name"], "\n".join(l for l in p["proc"].output().splitlines()
                                                         if "online:" in l or "network" in l)[-4000:]))
        self.assertEqual(bad, [])

    def orders_battle(self, seed, touch, **opts):
        # Both peers command their armies (box, order, bomb): the battle agrees, orders reach
        # their points, bombs spare their own side, and each death is one kill and one line.
        extra = ["--touch"] if touch else []
        res = self.battle(seed, content=[QUICK, orders_content(self.work)], bots=[["orders=1", "bomb=0"], ["orders=1", "bomb=0"]],
                          extra=extra, **opts)
        in_flight = 2 if opts.get("lossy") else 1
        bad = om.check_battle(res, in_flight=in_flight, settle_s=3.0 if opts.get("lossy") else 1.0) + om.check_orders(res, in_flight=in_flight,
                                                                          want_own_in_blast=True)
        print(om.battle_row(seed, res, bad))
        print(om.orders_row(res))
        if bad:
            for p in res["peers"]:
                print("--- %s (exit %s):\n%s" % (p["name"], p["exit"], p["proc"].output()[-2500:]))
        self.assertEqual(bad, [], "seed %d" % seed)
        for p in res["peers"]:
            b = online(p["summary"]).get("ordersBot") or {}
            self.assertGreater(b.get("boxes", 0), 0, b)
            self.assertGreater(b.get("selected", 0), 0, "no box ever selected a unit: %s" % b)
            self.assertEqual(b.get("touch"), touch, b)
            # A press meant as an order gives one (unless its point lands on a unit, not the
            # ground) and never starts a box, also as a tap in move mode. The bomb is the
            # orders bot's alone here.
            self.assertGreater(b["ordersGiven"], b["orderPresses"] // 2, b)
            self.assertEqual(b["boxesOnOrderTaps"], 0, b)
            self.assertGreater(b["bombs"], 0, b)
            if touch:
                probe = b.get("touchProbe") or {}
                self.assertGreater(probe.get("taps", 0), 0, "no ground tap before deploy mode: %s" % b)
                self.assertEqual(probe.get("deploys"), 0, "deployed without deploy mode: %s" % b)
        return res

    def test_orders(self):
        self.orders_battle(5, False)

    def test_orders_touch_lossy(self):
        # Touch controls on both peers, 10 % loss and 100 ms delay in front of each.
        self.orders_battle(6, True, lossy=0.1, delay_ms=100)

    def test_rogue(self):
        # A forging client: every forgery is refused and counted, it gets no unit its gold does
        # not pay, and destroying its own castle forfeits the battle.
        s = self.server()
        # The real castles: the units the ledger pays for must not win before the forfeit.
        # The honest master deploys a few units, for the forged calls on master units.
        master = self.peer("Master", s.port, 60, [], ["max-deploys=4", "bomb=0"], exit_after=1)
        # The first in the room is the master: the rogue comes once the master waits in its lobby.
        self.assertIsNotNone(master.wait_line("online: lobby (master)", 30), master.output()[-2000:])
        rogue = self.peer("Rogue", s.port, 60, [], ["rogue=1"], exit_after=1)
        self.finish(master, rogue)
        m, r = online(self.summary("Master")), online(self.summary("Rogue"))
        self.assertEqual(m.get("role"), "master")
        self.assertEqual(r["rogue"]["sent"].get("destroy own castle"), 1, r.get("rogue"))
        refused = m["refused"]
        for name in ("ClientSpawn", "DestroyCastlePart", "SetLocalState", "StartSkeletonSpawner",
                     "ClientKillNotification", "MoveSelectedRPC", "BombRPC"):
            sent = sum(n for k, n in r["rogue"]["sent"].items() if k.startswith(name))
            if sent:
                self.assertIn(name, refused, "%s was not refused: %s" % (name, refused))
        spawn_reasons = refused.get("ClientSpawn", {})
        forged = sum(n for k, n in r["rogue"]["sent"].items() if k.startswith("ClientSpawn") and k != "ClientSpawn flood")
        flood = r["rogue"]["sent"].get("ClientSpawn flood", 0)
        self.assertGreaterEqual(sum(spawn_reasons.values()), forged, spawn_reasons)
        # What the ledger could have paid: every tick of the match at the cheapest price.
        made = m["unitsCreatedOnRequest"]
        self.assertLess(made, flood, "the flood was paid for")
        # Every request was answered, by a unit or a counted refusal.
        self.assertGreaterEqual(made + sum(spawn_reasons.values()), forged + flood, spawn_reasons)
        # The ledger's rule (castle content: 3 gold every 0.5 s from 1 s on, 15 the cheapest
        # unit): no more units than the gold of the whole battle pays for.
        self.assertLessEqual(made * 15, 3 * (m["battleDuration"] / 0.5 + 1), (made, m["battleDuration"]))
        # Orders for what the client does not command: each id refused by its reason, nothing
        # moved. Bombs: early, repeated and off the field refused; the one honest bomb on open
        # ground passed and killed nothing.
        sent = r["rogue"]["sent"]
        self.assertGreater(sent.get("MoveSelectedRPC master units ids", 0), 0, sent)
        orders = refused.get("MoveSelectedRPC", {})
        # (A master unit that died while the call travelled is skipped, not refused.)
        self.assertGreaterEqual(orders.get("not the client's unit", 0), 1, orders)
        self.assertLessEqual(orders.get("not the client's unit", 0), sent["MoveSelectedRPC master units ids"] + 1, orders)
        self.assertEqual(orders.get("duplicate id"), 1, orders)
        self.assertEqual(orders.get("not a unit"), 2, orders)
        self.assertEqual(orders.get("unknown id"), 1 + 256, orders)
        self.assertEqual(m["orders"]["client"]["unitsOrdered"], 0, m["orders"])
        self.assertEqual(m["orders"]["client"]["applied"], 0, m["orders"])
        bombs = refused.get("BombRPC", {})
        self.assertEqual(bombs, {"not charged": 2, "outside the field": 1})
        self.assertEqual(m["bombs"]["client"]["dropped"], 1, m["bombs"])
        self.assertEqual(m["bombs"]["client"]["kills"], 0, m["bombs"])
        # The destroyed castle counts as 0: the master won.
        self.assertTrue(m["battleEnded"])
        self.assertTrue(m["masterWon"])
        self.assertEqual(m["result"], "VICTORY")
        self.assertEqual(m["clientCastle"]["current"], 0)
        print("rogue: sent %s; refused %s; %d units made" % (r["rogue"]["sent"], refused, made))

    def test_mass_bomb(self):
        # 2 x 500 units that deal no damage; the master bombs its own side's crowd. Two seconds
        # later the client holds the master's unit counts and shows one feed line per death.
        s = self.server()
        # Some clicks land on a unit instead of the ground; 450 of 500 are sure to deploy.
        bots = ["max-deploys=500", "deploy-every=0.02", "bomb=0"]
        a = self.peer("Alice", s.port, 75, [MASS], bots + ["mass-bomb-at=450"])
        b = self.peer("Bob", s.port, 75, [MASS], bots + ["mass-bomb-at=450"])
        self.finish(a, b, timeout=150)
        on = {o["role"]: o for o in (online(self.summary("Alice")), online(self.summary("Bob")))}
        m, c = on["master"], on["client"]
        self.assertIn("massBomb", m, "the bomb never fell: %s" % m.get("unitsAlive"))
        bomb = m["massBomb"]
        print("mass bomb: %s" % bomb)
        self.assertGreaterEqual(bomb["killed"], 300, bomb)
        self.assertGreaterEqual(m["lastSampleAt"] - bomb["at"], 2.0)
        self.assertEqual(c["unitsAlive"], m["unitsAlive"])
        self.assertEqual(m["kills"]["clientKills"], bomb["killed"])
        self.assertEqual(c["killFeedLines"], bomb["killed"])
        self.assertEqual(m["refusedTotal"], 0, m["refused"])
        self.assertEqual(c["refusedTotal"], 0, c["refused"])

    # ---------------------------------------------------------------- ways out

    WAYS = {
        # name: (phase, how, who, survivor's reason)
        "lobby-leave": ("lobby", "leave", None, "opponent left"),
        "match-leave": ("match", "leave", None, "opponent left"),
        "kill-client-lobby": ("lobby", "kill", "client", "opponent left"),
        "kill-master-lobby": ("lobby", "kill", "master", "opponent left"),
        "kill-server-lobby": ("lobby", "kill", "server", "connection lost"),
        "kill-client-match": ("match", "kill", "client", "opponent left"),
        "kill-master-match": ("match", "kill", "master", "opponent left"),
        "kill-server-match": ("match", "kill", "server", "connection lost"),
    }

    def way_out(self, name):
        phase, how, who, reason = self.WAYS[name]
        content = [hold_lobby_content(self.work)] if phase == "lobby" else []
        s = self.server()
        port = s.port
        bots_a = ["matches=2"]
        # With the server gone both peers survive; only the first goes on to a second match.
        bots_b = ["matches=1" if who == "server" else "matches=2"]
        if how == "leave":
            # The leaver stays in the menu afterwards, so the survivor's next opponent is new.
            bots_a = ["matches=1", "lobby-leave-after=2" if phase == "lobby" else "leave-after=20"]
        a = self.peer("Alice", port, 60, content, bots_a)
        b = self.peer("Bob", port, 60, content, bots_b)
        peers = {"Alice": a, "Bob": b}
        if how == "leave":
            t = a.wait_line("online: left the match (leave button)", 60)
            self.assertIsNotNone(t, "the leave button was never pressed:\n" + a.output()[-2000:])
            out_at, survivor = t, b
        else:
            at = om.resolve_at("lobby+2" if phase == "lobby" else "match+20", [a, b], time.monotonic(), 60)
            self.assertIsNotNone(at, "the peers never reached the " + phase)
            time.sleep(max(0, at - time.monotonic()))
            if who == "server":
                victim, survivor = s, a
            else:
                victim = next(p for p in (a, b) if p.role() == who)
                survivor = b if victim is a else a
            out_at = victim.kill()
        back = survivor.wait_line("online: back in the menu (%s)" % reason, 15, since=out_at)
        self.assertIsNotNone(back, "%s is not back in the menu with '%s':\n%s" % (survivor.name, reason,
                                                                                   survivor.output()[-2500:]))
        self.assertLess(back - out_at, 6.0)
        # The same process presses the battle button again and meets a fresh opponent.
        if who == "server":
            s = self.server(port=port)
        c = self.peer("Carol", port, 40, content, ["matches=1"])
        if phase == "lobby":
            met = (survivor.wait_line("Second player entered (Carol)", 40, since=back) or
                   c.wait_line("Second player entered (%s)" % survivor.name, 40))
        else:
            met = survivor.wait_line("online: StartGame", 40, since=back)
        self.assertIsNotNone(met, "%s did not meet a new opponent:\n%s" % (survivor.name, survivor.output()[-2500:]))
        # Both have noted the meeting (the newcomer's own join may come a frame after the other
        # sees it); in a match the castles are noted a frame after its start.
        self.assertIsNotNone(c.wait_line("online: lobby", 20), c.output()[-2000:])
        time.sleep(2 if phase == "match" else 0.5)
        self.stop(survivor, c)
        so, co = online(self.summary(survivor.name)), online(self.summary("Carol"))
        # Rooms left on the way to a meeting (the matchmaking race) are matches without a reason.
        ended = [m for m in so["matches"] if m.get("left")]
        self.assertTrue(ended, so["matches"])
        self.assertEqual(ended[0].get("left"), reason)
        first_room = ended[0].get("room")
        carol_rooms = {m.get("room") for m in co["matches"]}
        shared = [m for m in so["matches"] if m.get("room") in carol_rooms]
        self.assertTrue(shared, "no room shared with Carol: %s / %s" % (so["matches"], co["matches"]))
        self.assertNotIn(first_room, carol_rooms)
        if phase == "match":
            met = [m for m in shared if m.get("opponent") == "Carol"]
            self.assertTrue(met, shared)
            # Fresh castles: two of them, this peer's own among them.
            self.assertEqual(len(met[0].get("castles", [])), 2)
            self.assertEqual(sum(1 for c in met[0]["castles"] if c["mine"]), 1)
        if how == "leave":
            self.stop(a)
            left = [m.get("left") for m in online(self.summary("Alice"))["matches"] if m.get("left")]
            self.assertEqual(left, ["leave button"])


def way_case(name):
    def run(self):
        self.way_out(name)
    return run


for _seed in BATTLE_SEEDS:
    setattr(Case, "test_battle_seed%d" % _seed, lambda self, s=_seed: self.battle_seed(s))

for _n in Case.WAYS:
    setattr(Case, "test_" + _n.replace("-", "_"), way_case(_n))


if __name__ == "__main__":
    BUILD = sys.argv[1]
    case = sys.argv[2].replace("-", "_")
    suite = unittest.TestSuite([Case("test_" + case)])
    res = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if res.wasSuccessful() else 1)
