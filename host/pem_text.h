// PEM armour as the certificate tools write it: base64 text between a
// "-----BEGIN LABEL-----" line and its END line, with any text before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The value of one base64 digit, -1 for any other byte.
int Base64Value(uint8_t c);

// Where PEM armour starts, as openssl finds it: the first "-----BEGIN "
// that starts a line, whatever text comes before it; npos when there is none.
// A file that starts as DER (a SEQUENCE) is never taken for armour.
size_t ArmourStart(const std::vector<uint8_t> &bytes);

// The DER inside the first PEM armour: the base64 text between its BEGIN
// line and the END line, appended to *der; *label (may be null) gets the
// BEGIN line's label ("CERTIFICATE", "PUBLIC KEY"). False when the armour or
// the base64 is broken.
bool Unarmour(const std::vector<uint8_t> &text, std::vector<uint8_t> *der, std::string *label = nullptr);
