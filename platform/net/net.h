// The network components of the stand-in PC, chosen at boot by QB_NET:
// "packet" (default: a packet driver on 60h, and the TCP driver image is
// recognised when entered), "resident" (the resident TCP program on 61h)
// or "none".
#ifndef QUILLBANK_PLATFORM_NET_NET_H_
#define QUILLBANK_PLATFORM_NET_NET_H_

namespace pc {

// Installs what QB_NET asks for. Returns 0, or a non-zero exit code after a
// message on standard error.
[[nodiscard]] int bootNetwork();

// Boot and tests: closes every socket of every component.
void resetNetwork();

}  // namespace pc

#endif  // QUILLBANK_PLATFORM_NET_NET_H_
