"""A scripted JSON-RPC server for tests of vorn-cli: http.server on
127.0.0.1, port 0 (or a port handed over), one thread per connection.

The stub records every request (method, path, headers, body) and answers
with a responder: a function of (stub, request) that returns
(status, body bytes) or None to never answer (the connection is held open
until the stub stops).
"""
import base64
import http.server
import json
import socket
import threading


class Err:
    """A JSON-RPC error reply."""
    def __init__(self, code, message):
        self.code = code
        self.message = message


class Request:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.raw = body
        try:
            self.json = json.loads(body) if body else None
        except ValueError:
            self.json = None

    def calls(self):
        """The request objects of a single request or a batch."""
        if isinstance(self.json, list):
            return self.json
        return [self.json] if isinstance(self.json, dict) else []


class Stub:
    def __init__(self, responder, port=0):
        self.responder = responder
        self.requests = []
        self.state = {}
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = 'HTTP/1.1'

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get('Content-Length', '0'))
                body = self.rfile.read(length).decode('utf-8', 'replace')
                req = Request('POST', self.path, dict(self.headers.items()), body)
                with stub.lock:
                    stub.requests.append(req)
                answer = stub.responder(stub, req)
                if answer is None:
                    stub.stopping.wait(60)
                    self.close_connection = True
                    return
                status, data = answer
                self.send_response(status)
                self.send_header('Content-Type', 'application/json')
                self.send_header('Content-Length', str(len(data)))
                self.send_header('Connection', 'close')
                self.end_headers()
                self.wfile.write(data)
                self.close_connection = True

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(('127.0.0.1', port), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()

    def calls(self):
        """(path, method, params) of every call received, batches flattened."""
        out = []
        for r in self.requests:
            for c in r.calls():
                out.append((r.path, c.get('method'), c.get('params')))
        return out


def reserve_port():
    """A socket bound to a free port of 127.0.0.1 that refuses connections (it never listens)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', 0))
    return s


def basic(credentials):
    return 'Basic ' + base64.b64encode(credentials.encode()).decode()


def reply_body(result=None, error=None, id_=1):
    return {'result': None if error is not None else result, 'error': error, 'id': id_}


def answer_call(stub, req, call, methods):
    name = call.get('method')
    entry = methods.get(name, Err(-32601, 'Method not found'))
    if callable(entry) and not isinstance(entry, Err):
        entry = entry(stub, req, call.get('params'))
    if isinstance(entry, Err):
        return reply_body(error={'code': entry.code, 'message': entry.message}, id_=call.get('id'))
    return reply_body(result=entry, id_=call.get('id'))


def rpc(methods, auth=None, status=200):
    """A responder that answers each call from a table of method -> result, Err
    or function (stub, request, params) -> result or Err; with auth, a request
    whose Authorization header differs gets 401."""
    def respond(stub, req):
        if auth is not None and req.headers.get('Authorization') != basic(auth):
            return 401, b''
        if isinstance(req.json, list):
            out = [answer_call(stub, req, c, methods) for c in req.json]
        else:
            out = answer_call(stub, req, req.json, methods)
            if out['error'] is not None and status == 200:
                return 404 if out['error']['code'] == -32601 else 500, json.dumps(out).encode()
        return status, json.dumps(out).encode()
    return respond


def raw(status, body=b''):
    """A responder that always sends the same status and body."""
    return lambda stub, req: (status, body)


def sequence(*responders):
    """Responders in turn; the last one answers every later request."""
    def respond(stub, req):
        n = stub.state.get('n', 0)
        stub.state['n'] = n + 1
        return responders[min(n, len(responders) - 1)](stub, req)
    return respond


def hang(stub, req):
    return None
