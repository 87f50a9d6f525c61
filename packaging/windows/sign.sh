#!/bin/sh
# Signs Windows programs and installers in place with Authenticode (osslsigncode, SHA-256), and
# checks each signature against the certificate's chain:
#   sign.sh CERTIFICATE KEY FILE...    CERTIFICATE: PEM, the code-signing certificate and its chain;
#                                      KEY: its private key, PEM
# HIDFW_SIGN_CA: the roots that the signatures are checked against (default: CERTIFICATE);
# HIDFW_SIGN_TIMESTAMP: a timestamping server's URL, so that signatures outlive the certificate.
set -eu
cert=$1 key=$2
shift 2
for file in "$@"; do
  osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n hidfw \
    ${HIDFW_SIGN_TIMESTAMP:+-ts "$HIDFW_SIGN_TIMESTAMP"} -in "$file" -out "$file.signed" > /dev/null
  mv "$file.signed" "$file"
  osslsigncode verify -CAfile "${HIDFW_SIGN_CA:-$cert}" -in "$file" > /dev/null ||
    { echo "sign.sh: the signature of $file does not verify" >&2; exit 1; }
done
