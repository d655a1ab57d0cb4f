// Peer-to-peer protocol version.
#ifndef VORN_VERSION_H
#define VORN_VERSION_H

/** Protocol version spoken on the network; also the version of most serialization streams. */
static const int PROTOCOL_VERSION = 70017;

#endif // VORN_VERSION_H
