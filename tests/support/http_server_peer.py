#!/usr/bin/python3
"""A model service written the way many are, on Python's http.server with an HTTP/1.1 handler,
plain or over TLS.

usage: http_server_peer.py [--tls CERT KEY] [--busy] [--jitter SEED] ANSWER...

Each request gets the next ANSWER (the last one again once they run out),
"said,ending,wait[,framing]": 200 with Content-Type: text/event-stream, a role delta, then one
delta per word of "The first part of an answer about the sea", each with "finish_reason": null,
each its own write, then what `said` names: "nothing", "finish" (a chunk with finish_reason
"stop") or "done" (a "[DONE]" line). `framing` is "close" (the default:
Connection: close, no length, no chunks), "length" or "chunked"; a length names the whole body,
chunks end with the last chunk, except when the connection is ended ("reset" or "fin"): then a
length promises more than is sent and no last chunk comes. After `wait` seconds the handler ends
the connection itself: "reset" sets SO_LINGER {1, 0} and closes, so the wire carries a reset
alone (socketserver's shutdown afterwards meets a closed socket); "fin" shuts its writing down,
then closes; "keep" keeps it for the next request (a length or chunks only). Prints its port,
then "ended N" once the Nth answer's connection was ended, and "reused N" when the Nth request
came on a connection that had carried an answer before.

`framing` may also be "close10": as "close", but the status line says HTTP/1.0, as a handler that
keeps http.server's default protocol does. With --busy the server runs in a thread of a process
whose main thread keeps the interpreter busy meanwhile (pure Python work, and a short program run
now and then, as a checking program polling a display does), so every write and the close wait for
the interpreter. With --jitter each write and the end of the connection come after a random pause
of up to 20 ms more, drawn from SEED.
"""
import http.server
import json
import random
import select
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

WORDS = 'The first part of an answer about the sea'.split(' ')
lock = threading.Lock()
answers = []
served = [0]
jitter = [None]


def pause():
    if jitter[0]:
        with lock:
            seconds = jitter[0].uniform(0, 0.02)
        time.sleep(seconds)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def do_POST(self):
        self.rfile.read(int(self.headers.get('Content-Length', 0)))
        with lock:
            said, ending, wait, framing = answers[min(served[0], len(answers) - 1)]
            served[0] += 1
            number = served[0]
        if getattr(self, 'answered', False):
            print('reused %d' % number, flush=True)
        self.answered = True
        ends = ending != 'keep'
        events = []

        def event(payload):
            events.append(b'data: ' + payload + b'\n\n')

        def choice(delta, reason=None):
            return json.dumps({'id': 'c1', 'object': 'chat.completion.chunk', 'created': 1781600000,
                               'model': 'm',
                               'choices': [{'index': 0, 'delta': delta, 'finish_reason': reason}]}).encode()

        event(choice({'role': 'assistant', 'content': ''}))
        for i, word in enumerate(WORDS):
            event(choice({'content': (' ' if i else '') + word}))
        if said == 'finish':
            event(choice({}, 'stop'))
        elif said == 'done':
            event(b'[DONE]')

        if framing == 'close10':
            self.protocol_version = 'HTTP/1.0'
        self.send_response(200)
        self.send_header('Content-Type', 'text/event-stream')
        if framing in ('close', 'close10'):
            self.send_header('Cache-Control', 'no-cache')
            self.send_header('Connection', 'close')
        elif framing == 'length':
            self.send_header('Content-Length', str(sum(map(len, events)) + (1000 if ends else 0)))
        else:
            self.send_header('Transfer-Encoding', 'chunked')
        self.end_headers()
        for data in events:
            if framing == 'chunked':
                data = b'%x\r\n%s\r\n' % (len(data), data)
            pause()
            self.wfile.write(data)
        if not ends:
            if framing == 'chunked':
                self.wfile.write(b'0\r\n\r\n')
            return
        self.close_connection = True
        time.sleep(wait)
        pause()
        if ending == 'reset':
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            self.connection.close()
        else:
            self.connection.shutdown(socket.SHUT_WR)
            self.connection.close()
        print('ended %d' % number, flush=True)

    def log_message(self, *args):
        pass


def main():
    args = sys.argv[1:]
    context = None
    if args[:1] == ['--tls']:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[1], args[2])
        args = args[3:]
    busy = args[:1] == ['--busy']
    if busy:
        args = args[1:]
    if args[:1] == ['--jitter']:
        jitter[0] = random.Random(int(args[1]))
        args = args[2:]
    for answer in args:
        said, ending, wait, framing = (answer.split(',') + ['close'])[:4]
        answers.append((said, ending, float(wait), framing))
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends with its input, as the test goes.
    if not busy:
        sys.stdin.read()
        return
    polled = time.monotonic()
    while not select.select([sys.stdin], [], [], 0)[0]:
        sum(i * i for i in range(20000))
        if time.monotonic() - polled > 0.05:
            subprocess.run(['true'])
            polled = time.monotonic()
    sys.stdin.read()


if __name__ == '__main__':
    main()
