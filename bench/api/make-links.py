#!/usr/bin/env python3
"""Makes COUNT links through kurzo-share's JSON API on one keep-alive
connection and prints their codes, one a line.

  make-links.py HOST:PORT TOKEN_FILE KIND COUNT
    KIND  plain      no rules
          expiring   expiresAt a year ahead
          limited    maxVisits 1,000,000,000
          password   a password (PASSWORD, below)
"""
import http.client
import json
import sys
import time

PASSWORD = "bench-password-1"


def fields(kind, i, run):
    out = {"url": f"https://rules.example/{kind}/{run}/{i}"}
    if kind == "expiring":
        out["expiresAt"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 365 * 86400))
    elif kind == "limited":
        out["maxVisits"] = 1000000000
    elif kind == "password":
        out["password"] = PASSWORD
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
