#include <torcontrol.h>

const std::string TOR_CONTROL_DEFAULT_TARGET = "127.0.0.1:9051";
const std::string TOR_SAFECOOKIE_SERVER_KEY = "Tor safe cookie authentication server-to-controller hash";
const std::string TOR_SAFECOOKIE_CLIENT_KEY = "Tor safe cookie authentication controller-to-server hash";
