"""A keep-alive HTTP client as scripts write them: the standard library's
http.client, one connection per thread reused for request after request and
opened again only after an answer that says "Connection: close". It does not
retry: a request whose connection was closed or reset before its answer is a
failure. Runs until SIGINT, then prints one line of counts.

usage: keepalive_client.py PORT PATH CONNECTIONS
"""

import http.client
import signal
import sys
import threading

stop = threading.Event()


def drive(port, path, counts, lock):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    answered = failed = non_2xx = 0
    while not stop.is_set():
        try:
            connection.request("GET", path, headers={"Host": "blog.test"})
            response = connection.getresponse()
            response.read()
            answered += 1
            if not 200 <= response.status <= 299:
                non_2xx += 1
            if response.will_close:
                connection.close()
        except (OSError, http.client.HTTPException):
            failed += 1
            connection.close()
    with lock:
        counts["answered"] += answered
        counts["failed"] += failed
        counts["non_2xx"] += non_2xx


def main():
    port, path, connections = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    counts = {"answered": 0, "failed": 0, "non_2xx": 0}
    lock = threading.Lock()
    threads = [
        threading.Thread(target=drive, args=(port, path, counts, lock))
        for _ in range(connections)
    ]
    for thread in threads:
        thread.start()
    # Woken by the signal: the main thread is the one that takes it.
    while not stop.wait(0.1):
        pass
    for thread in threads:
        thread.join()
    print("answered %(answered)d failed %(failed)d non_2xx %(non_2xx)d" % counts, flush=True)


if __name__ == "__main__":
    main()
