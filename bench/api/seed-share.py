#!/usr/bin/env python3
"""Makes COUNT links through the share page (/index.php, as kurzo-cli asks),
on THREADS keep-alive connections at once, and prints their codes.

  seed-share.py HOST:PORT TAG COUNT APP_KEY G_TK [THREADS]

Each link is https://seed.example/TAG/I; the same request always gets the
same code, so a rerun prints the same codes.
"""
import http.client
import re
import sys
import threading

SHORT = re.compile(rb'name="shorturl" value="http://[^/]*/([0-9A-Za-z]+)"')


def main():
    addr, tag, count, key, tk = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
    threads = int(sys.argv[6]) if len(sys.argv) > 6 else 16
    host, port = addr.rsplit(":", 1)
    codes = [None] * count
    failed = []

    def work(first):
        conn = http.client.HTTPConnection(host, int(port), timeout=30)
        for i in range(first, count, threads):
            path = (f"/index.php?c=share&a=index&title=&url=https%3A%2F%2Fseed.example%2F{tag}%2F{i + 1}"
                    f"&appkey={key}&site=&pic=&g_tk={tk}")
            conn.request("GET", path)
            reply = conn.getresponse()
            found = SHORT.search(reply.read())
            if reply.status != 200 or not found:
                failed.append(f"{reply.status} for link {i + 1}")
                return
            codes[i] = found.group(1).decode()

    pool = [threading.Thread(target=work, args=(t,)) for t in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    if failed:
        raise SystemExit("seeding: " + "; ".join(failed[:3]))
    print("\n".join(codes))


if __name__ == "__main__":
    main()
