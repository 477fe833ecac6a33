#!/usr/bin/env python3
"""Makes COUNT links through kurzo-share's JSON API on one keep-alive
connection and prints their codes, one a line.

  make-links.py HOST:PORT TOKEN_FILE KIND COUNT
    KIND  plain      no rules
          expiring   expiresAt a year ahead
          limited    maxVisits 1,000,000,000
          password   a password (PASSWORD, below)
          ten-rules  ten redirect rules, none of which holds for the benchmark's
                     visitors: each redirect tries all ten, then the link's target
          split      two split targets by weight
"""
import http.client
import json
import sys
import time

PASSWORD = "bench-password-1"

# Each of a different kind, as a link with many rules would have them; none holds for wrk's visitors.
TEN_RULES = [
    {"target": "https://rules.example/promo", "when": {"query": {"promo": "spring"}}},
    {"target": "https://rules.example/old", "when": {"before": "2000-01-01T00:00:00Z"}},
    {"target": "https://rules.example/new", "when": {"after": "2099-01-01T00:00:00", "zone": "Asia/Shanghai"}},
    {"target": "https://rules.example/tablet", "when": {"device": ["tablet"], "os": ["iPadOS"]}},
    {"target": "https://rules.example/opera", "when": {"browser": ["Opera", "Yandex"]}},
    {"target": "https://rules.example/lang", "when": {"language": ["xx", "yy-ZZ"]}},
    {"target": "https://rules.example/lan", "when": {"cidr": ["203.0.113.0/24", "2001:db8::/32"]}},
    {"target": "https://rules.example/aq", "when": {"country": ["AQ"]}},
    {"target": "https://rules.example/both", "when": {"query": {"a": None}, "device": ["phone"]}},
    {"target": "https://rules.example/tv", "status": 307, "when": {"os": ["HarmonyOS"], "language": ["de"]}},
]


def fields(kind, i, run):
    out = {"url": f"https://rules.example/{kind}/{run}/{i}"}
    if kind == "expiring":
        out["expiresAt"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 365 * 86400))
    elif kind == "limited":
        out["maxVisits"] = 1000000000
    elif kind == "password":
        out["password"] = PASSWORD
    elif kind == "ten-rules":
        out["rules"] = TEN_RULES
    elif kind == "split":
        out["split"] = [{"target": f"https://rules.example/a/{i}", "weight": 1},
                        {"target": f"https://rules.example/b/{i}", "weight": 3}]
    elif kind != "plain":
        raise SystemExit(f"unknown kind {kind}")
    return out


def main():
    addr, token_file, kind, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    token = open(token_file).readline().strip()
    host, port = addr.rsplit(":", 1)
    conn = http.client.HTTPConnection(host, int(port), timeout=30)
    headers = {"Authorization": f"Bearer {token}", "Content-Type": "application/json"}
    run = int(time.time() * 1000)
    for i in range(count):
        conn.request("POST", "/api/v1/links", json.dumps(fields(kind, i, run)), headers)
        reply = conn.getresponse()
        body = reply.read()
        if reply.status != 201:
            raise SystemExit(f"POST /api/v1/links: {reply.status} {body[:200]!r}")
        print(json.loads(body)["code"])


if __name__ == "__main__":
    main()
