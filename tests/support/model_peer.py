#!/usr/bin/python3
"""A model service written on Python's standard library (and python3-h2 for HTTP/2), as other
services are: the app's peer in tests and in the chat soak.

It listens on 127.0.0.1 five times: plain HTTP/1.1, TLS offering only http/1.1, TLS offering h2
and http/1.1 (ALPN), TLS offering only h2, which leaves every HTTP/1.1 request unanswered, and plain
HTTP/1.1 on http.server (close-framed answers, each piece its own write; only the pausereset
ending), and prints {"plain": port, "tls": port, "h2": port, "h2only": port, "stdlib": port} as its
first line.
Each line on standard input is a case, {"id": "c1", "answers": [answer, ...]}, acknowledged by
"ok c1", or a question, {"served": "c1"}, answered by "served c1 N": how many requests of the case
have come so far. A request whose path starts with /c1/ gets the case's next answer (the last
one again once they run out). An answer:

  status      the HTTP status (200)
  body        the body, base64
  flood       that many more bytes of "a" after the body, in 64 KiB writes
  framing     "close" (HTTP/1.1: neither length nor chunks), "length" or "chunked"
  complete    whether the framing ends: the length's last byte, the last chunk, END_STREAM (true)
  pieces      the body goes out in this many writes, pause_ms apart (1)
  unanswered  nothing is sent: the connection just ends, as below (false; always so for an
              HTTP/1.1 request to the h2-only service)
  said        unanswered only: these bytes (base64), say part of a head, go out before the end
  ending      how the connection ends once the body is out:
                fin       shutdown(SHUT_WR), then close
                reset     SO_LINGER {1, 0}, then close: a reset only
                finreset  what socketserver does to a handler that set SO_LINGER {1, 0} and
                          returned: shutdown(SHUT_WR), then close, so a FIN, then a reset
                pausereset  0.5 s after the last write, SO_LINGER {1, 0}, then close: a reset only,
                          as a handler on http.server that sets it and closes its socket itself
                resetafter  as pausereset, reset_after_ms (0) after the last write
                notify    over TLS, close_notify, then close (plain: as fin)
                nonotify  over TLS, close without close_notify (plain: as fin)
                silence   nothing more until the client goes (after a whole answer framed by a
                          length or chunks, the connection serves the client's next request)
                finathead  unanswered only: as soon as the request's head is in, `said` and a FIN
                          (over TLS without close_notify); the rest of the request is read, then
                          the connection closed
                over HTTP/2 the connection stays unless the ending is reset, fin or silence;
                rst_stream ends an incomplete stream with RST_STREAM
                goaway    unanswered only: an HTTP/2 GOAWAY, as a service that speaks only HTTP/2
                          answers an HTTP/1.1 request it takes for a broken connection preface,
                          then as notify
"""
import base64
import fcntl
import json
import os
import select
import socket
import ssl
import struct
import sys
import termios
import threading
import time

cases = {}
served = {}
lock = threading.Lock()


def next_answer(path):
    case = path.split('/')[1] if path.startswith('/') else ''
    with lock:
        answers = cases.get(case)
        if not answers:
            return None
        n = served.get(case, 0)
        served[case] = n + 1
        return answers[min(n, len(answers) - 1)]


def body_pieces(answer):
    body = base64.b64decode(answer.get('body', ''))
    pieces = max(1, int(answer.get('pieces', 1)))
    size = max(1, -(-len(body) // pieces))
    return [body[i:i + size] for i in range(0, len(body), size)] or [b'']


def wait_for_client(sock):
    try:
        while True:
            readable, _, _ = select.select([sock], [], [], 0.2)
            if readable and not sock.recv(65536):
                return
    except (OSError, ValueError, ssl.SSLError):
        return


def wait_until_sent(raw):
    # A reset throws away what is still to be sent, and may take away what the client has not read
    # yet: it comes once the client has had it all, as from a service that waits a moment.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        unsent = struct.unpack('i', fcntl.ioctl(raw, termios.TIOCOUTQ, b'\0\0\0\0'))[0]
        if unsent == 0:
            break
        time.sleep(0.01)
    time.sleep(0.3)


def end_connection(sock, raw, ending, tls, after_ms=0):
    try:
        if ending in ('reset', 'finreset'):
            wait_until_sent(raw)
        if ending == 'silence':
            wait_for_client(sock)
        elif ending in ('pausereset', 'resetafter'):
            time.sleep(0.5 if ending == 'pausereset' else after_ms / 1000)
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        elif ending == 'reset':
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        elif ending == 'finreset':
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
            raw.shutdown(socket.SHUT_WR)
        elif ending == 'notify' and tls:
            sock.settimeout(0.0)
            try:
                sock.unwrap()
            except (ssl.SSLWantReadError, ssl.SSLError, OSError):
                pass
        elif ending in ('fin', 'notify', 'nonotify') and not tls:
            raw.shutdown(socket.SHUT_WR)
    except (OSError, ValueError):
        # The client may have gone first and its socket been closed under us.
        pass
    finally:
        try:
            raw.close()
        except OSError:
            pass


def read_request(sock, raw):
    # The request's path and its answer, taken as soon as the head is in; None when the client went
    # before the head ended.
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b'\r\n\r\n')
    lines = head.decode('latin-1').split('\r\n')
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(':')
        if name.strip().lower() == 'content-length':
            length = int(value.strip())
    path = lines[0].split(' ')[1]
    answer = next_answer(path)
    if answer is not None and answer.get('unanswered', False) and answer.get('ending') == 'finathead':
        try:
            sock.sendall(base64.b64decode(answer.get('said', '')))
            raw.shutdown(socket.SHUT_WR)
        except OSError:
            pass
    while len(rest) < length:
        try:
            chunk = sock.recv(65536)
        except (OSError, ssl.SSLError):
            chunk = b''
        if not chunk:
            return path, answer, False
        rest += chunk
    return path, answer, True


def end_unanswered(sock, raw, ending, tls, said=b''):
    # A request left unanswered: the connection ends as `ending` says, goaway first sending GOAWAY.
    if said:
        try:
            sock.sendall(said)
        except OSError:
            pass
    if ending == 'goaway':
        import h2.config
        import h2.connection
        import h2.errors
        conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
        conn.initiate_connection()
        conn.close_connection(error_code=h2.errors.ErrorCodes.PROTOCOL_ERROR)
        try:
            sock.sendall(conn.data_to_send())
        except OSError:
            pass
        ending = 'notify'
    end_connection(sock, raw, ending, tls)


def serve_http1(sock, raw, tls):
    # A whole answer followed by silence leaves the connection open for the client's next request.
    while answer_http1(sock, raw, tls):
        pass


def answer_http1(sock, raw, tls, unanswered=False):
    path, answer, whole = read_request(sock, raw) or (None, None, False)
    if unanswered or (answer is not None and answer.get('unanswered', False)):
        ending = (answer or {}).get('ending', 'fin')
        said = base64.b64decode((answer or {}).get('said', '')) if ending != 'finathead' else b''
        end_unanswered(sock, raw, ending, tls, said)
        return False
    if answer is None or not whole:
        if path and whole:
            sock.sendall(b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
        end_connection(sock, raw, 'fin', tls)
        return False
    framing = answer.get('framing', 'close')
    complete = answer.get('complete', True)
    pieces = body_pieces(answer)
    flood = int(answer.get('flood', 0))
    size = sum(len(p) for p in pieces) + flood
    head = 'HTTP/1.1 %d Status\r\nContent-Type: text/event-stream\r\n' % answer.get('status', 200)
    if framing == 'length':
        head += 'Content-Length: %d\r\n' % (size + (0 if complete else 1000))
    elif framing == 'chunked':
        head += 'Transfer-Encoding: chunked\r\n'
    else:
        head += 'Connection: close\r\n'
    try:
        sock.sendall(head.encode() + b'\r\n')

        def send(data):
            if framing == 'chunked' and data:
                data = b'%x\r\n%s\r\n' % (len(data), data)
            if data:
                sock.sendall(data)

        for i, piece in enumerate(pieces):
            if i:
                time.sleep(answer.get('pause_ms', 20) / 1000)
            send(piece)
        block = b'a' * 65536
        while flood > 0:
            send(block[:flood])
            flood -= len(block)
        if framing == 'chunked' and complete:
            sock.sendall(b'0\r\n\r\n')
    except OSError:
        end_connection(sock, raw, 'fin', tls)
        return False
    if answer.get('ending') == 'silence' and framing != 'close' and complete:
        return True
    end_connection(sock, raw, answer.get('ending', 'fin'), tls, answer.get('reset_after_ms', 0))
    return False


def serve_http2(sock, raw):
    import h2.config
    import h2.connection
    import h2.events
    import h2.exceptions
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    streams = {}  # stream id -> [bytes left to send, answer, flood left, more to come]
    ended = None

    def pump():
        nonlocal ended
        for sid in list(streams):
            pending, answer, flood, held = streams[sid]
            while True:
                if not pending and flood > 0:
                    pending = b'a' * min(flood, 65536)
                    flood -= len(pending)
                if not pending:
                    break
                window = min(conn.local_flow_control_window(sid), conn.max_outbound_frame_size)
                if window <= 0:
                    break
                conn.send_data(sid, pending[:window])
                pending = pending[window:]
                sock.sendall(conn.data_to_send())
            streams[sid] = [pending, answer, flood, held]
            if pending or flood or held:
                continue
            del streams[sid]
            if answer.get('complete', True):
                conn.end_stream(sid)
            elif answer.get('ending') == 'rst_stream':
                conn.reset_stream(sid)
            else:
                ended = answer.get('ending', 'fin')
            sock.sendall(conn.data_to_send())

    try:
        while ended is None:
            data = sock.recv(65536)
            if not data:
                return
            for event in conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    path = dict((k.decode() if isinstance(k, bytes) else k,
                                 v.decode() if isinstance(v, bytes) else v) for k, v in event.headers)[':path']
                    answer = next_answer(path)
                    if answer is None:
                        conn.send_headers(event.stream_id, [(':status', '404')], end_stream=True)
                        continue
                    conn.send_headers(event.stream_id, [(':status', str(answer.get('status', 200))),
                                                        ('content-type', 'text/event-stream')])
                    pieces = body_pieces(answer)
                    if len(pieces) > 1:
                        # The first piece goes at once, the rest after the pauses.
                        streams[event.stream_id] = [pieces[0], answer, 0, True]
                        sock.sendall(conn.data_to_send())
                        pump()
                        time.sleep(answer.get('pause_ms', 20) * (len(pieces) - 1) / 1000)
                        pieces = pieces[1:]
                    streams[event.stream_id] = [b''.join(pieces), answer, int(answer.get('flood', 0)), False]
                elif isinstance(event, h2.events.StreamReset):
                    streams.pop(event.stream_id, None)
            sock.sendall(conn.data_to_send())
            pump()
    except (OSError, h2.exceptions.ProtocolError):
        return
    end_connection(sock, raw, ended, True)


def handle(raw, context, offers_h2, only_h2=False):
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock = raw
    try:
        if context:
            sock = context.wrap_socket(raw, server_side=True)
        if offers_h2 and sock.selected_alpn_protocol() == 'h2':
            serve_http2(sock, raw)
        elif only_h2:
            answer_http1(sock, raw, True, unanswered=True)
        else:
            serve_http1(sock, raw, context is not None)
    except (OSError, ssl.SSLError):
        try:
            raw.close()
        except OSError:
            pass


def listen(context, offers_h2, only_h2=False):
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(64)

    def accept():
        while True:
            raw, _ = listener.accept()
            threading.Thread(target=handle, args=(raw, context, offers_h2, only_h2), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def listen_http_server():
    # Plain HTTP/1.1 on http.server, whose handler writes each piece itself and, for the pausereset
    # ending, closes its own socket with SO_LINGER {1, 0} before socketserver's shutdown meets it.
    import http.server

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'

        def log_message(self, *args):
            pass

        def do_POST(self):
            self.rfile.read(int(self.headers.get('Content-Length', 0)))
            answer = next_answer(self.path)
            if answer is None:
                self.send_error(404)
                return
            self.send_response(answer.get('status', 200))
            self.send_header('Content-Type', 'text/event-stream')
            self.send_header('Connection', 'close')
            self.end_headers()
            for i, piece in enumerate(body_pieces(answer)):
                if i:
                    time.sleep(answer.get('pause_ms', 20) / 1000)
                self.wfile.write(piece)
            if answer.get('ending') == 'pausereset':
                time.sleep(0.5)
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
                self.connection.close()

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def tls_context(cert, key, protocols):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(protocols)
    return context


def main():
    cert, key = sys.argv[1], sys.argv[2]
    ports = {'plain': listen(None, False),
             'tls': listen(tls_context(cert, key, ['http/1.1']), False),
             'h2': listen(tls_context(cert, key, ['h2', 'http/1.1']), True),
             'h2only': listen(tls_context(cert, key, ['h2']), True, only_h2=True),
             'stdlib': listen_http_server()}
    print(json.dumps(ports), flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        case = json.loads(line)
        if 'served' in case:
            with lock:
                count = served.get(case['served'], 0)
            print('served %s %d' % (case['served'], count), flush=True)
            continue
        with lock:
            cases[case['id']] = case['answers']
        print('ok ' + case['id'], flush=True)
    os._exit(0)


if __name__ == '__main__':
    main()
