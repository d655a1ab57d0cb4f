"""A minimal JSON-RPC 1.0/2.0 client over http.client with HTTP basic auth."""
import base64
import decimal
import http.client
import json


class JSONRPCException(Exception):
    """A JSON-RPC error reply: .error holds {"code", "message"}, .http_status the HTTP status."""

    def __init__(self, error, http_status=None):
        super().__init__("%s (%s)" % (error.get("message"), error.get("code")))
        self.error = error
        self.http_status = http_status


class HTTPError(Exception):
    """A reply that is no JSON-RPC answer (401, 403, an HTML page...)."""

    def __init__(self, status, body):
        super().__init__("HTTP %d: %r" % (status, body[:200]))
        self.status = status
        self.body = body


class AuthServiceProxy:
    """Calls node RPC methods as attributes: proxy.getmininginfo()."""

    def __init__(self, host, port, user, password, timeout=60, method=None, path="/"):
        self._host = host
        self._port = port
        self._user = user
        self._password = password
        self._timeout = timeout
        self._method = method
        self._path = path
        self._id = 0

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        proxy = AuthServiceProxy(self._host, self._port, self._user, self._password, self._timeout, name, self._path)
        return proxy

    def auth_header(self):
        token = base64.b64encode(("%s:%s" % (self._user, self._password)).encode()).decode()
        return "Basic " + token

    def post(self, body, headers=None):
        """Sends a raw POST; returns (status, body bytes)."""
        conn = http.client.HTTPConnection(self._host, self._port, timeout=self._timeout)
        try:
            hdrs = {"Authorization": self.auth_header(), "Content-Type": "application/json"}
            hdrs.update(headers or {})
            conn.request("POST", self._path, body, hdrs)
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def __call__(self, *args, **kwargs):
        if args and kwargs:
            raise ValueError("positional and named arguments cannot be mixed")
        self._id += 1
        payload = {"version": "1.1", "method": self._method, "params": kwargs or list(args), "id": self._id}
        status, body = self.post(json.dumps(payload, default=_encode_decimal))
        try:
            reply = json.loads(body.decode(), parse_float=decimal.Decimal)
        except ValueError:
            raise HTTPError(status, body)
        if not isinstance(reply, dict):
            raise HTTPError(status, body)
        if reply.get("error") is not None:
            raise JSONRPCException(reply["error"], status)
        if "result" not in reply:
            raise JSONRPCException({"code": -343, "message": "missing JSON-RPC result"}, status)
        return reply["result"]


def _encode_decimal(o):
    if isinstance(o, decimal.Decimal):
        return float(o)
    raise TypeError(repr(o) + " is not JSON serializable")
