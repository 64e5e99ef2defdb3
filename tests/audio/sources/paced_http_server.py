#!/usr/bin/env python3
"""A loopback HTTP server for the stream tests: serves the files of one folder at a fixed byte
rate (like a live station) and answers 404 for anything else. Prints its port, then serves."""
import http.server
import os
import sys
import time


def main():
    folder = sys.argv[1]
    rate = int(sys.argv[2])  # bytes per second

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            name = os.path.basename(self.path.split("?", 1)[0])
            path = os.path.join(folder, name)
            if not name or not os.path.isfile(path):
                self.send_error(404, "Not Found")
                return
            with open(path, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "audio/mpeg")
            # With a length, FFmpeg ends at the end of the file like a station that closes.
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            piece = max(rate // 20, 1)
            start = time.monotonic()
            sent = 0
            try:
                while sent < len(data):
                    self.wfile.write(data[sent:sent + piece])
                    self.wfile.flush()
                    sent += piece
                    delay = start + sent / rate - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
