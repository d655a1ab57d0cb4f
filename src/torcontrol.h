// Tor control connection: defaults and the SAFECOOKIE authentication keys.
#ifndef VORN_TORCONTROL_H
#define VORN_TORCONTROL_H

#include <string>

/** Address and port of the Tor control port when -torcontrol is not given. */
extern const std::string TOR_CONTROL_DEFAULT_TARGET;
/** HMAC-SHA256 key of the server's proof in SAFECOOKIE authentication (a Tor protocol constant, not a secret). */
extern const std::string TOR_SAFECOOKIE_SERVER_KEY;
/** HMAC-SHA256 key of the controller's proof in SAFECOOKIE authentication (a Tor protocol constant). */
extern const std::string TOR_SAFECOOKIE_CLIENT_KEY;

#endif // VORN_TORCONTROL_H
