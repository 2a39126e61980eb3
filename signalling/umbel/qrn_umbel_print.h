// Body printers of the participant messages: a printer is a table of the
// body's field names in print order, each with the way its value is named;
// one engine walks the table over the body's protobuf descriptor.
//
// One line per field, "name:[value]\n". Integers and booleans always print
// (0 / false when absent), texts always ("no-str" when absent); bytes print
// as their length ("%zubytes") and enums, release codes, lists, user agent
// and secrets only when present. Secrets (credential, service key) show
// their length only. The text is cut after the last line that fits.
#pragma once

#include <protobuf-c/protobuf-c.h>

#include <cstddef>
#include <cstdint>

#include "signalling/qrn_codes.h"
#include "signalling/qrn_msg_type.h"
#include "signalling/qrn_result.h"

enum qrn_umbel_print_style : uint8_t {
  QRN_UMBEL_PRINT_AUTO = 0,  // by the field's type (enums name_of, messages print_obj)
  QRN_UMBEL_PRINT_REL_CODE,  // "%s(%d)" of the release-code name and number, when present
  QRN_UMBEL_PRINT_LENGTH,    // a text shown by its length only ("%zubytes"), when present
};

typedef const char* (*qrn_umbel_name_fn)(uint32_t value);
typedef uint32_t (*qrn_umbel_conv_fn)(uint32_t value);
typedef void (*qrn_umbel_obj_print_fn)(const ProtobufCMessage* item, char* text, size_t size);

typedef struct qrn_umbel_print_field {
  const char* name;  // the body's field name
  qrn_umbel_print_style style;
  qrn_umbel_name_fn name_of;        // enums (and enum lists): the value's name
  qrn_umbel_conv_fn convert;        // applied to an enum value before naming, may be none
  qrn_umbel_obj_print_fn print_obj; // sub-messages (and lists of them)
} qrn_umbel_print_field_t;

constexpr qrn_umbel_print_field_t qrn_umbel_pf(const char* name) {
  return {name, QRN_UMBEL_PRINT_AUTO, nullptr, nullptr, nullptr};
}
constexpr qrn_umbel_print_field_t qrn_umbel_pf_enum(const char* name, qrn_umbel_name_fn name_of,
                                                    qrn_umbel_conv_fn convert = nullptr) {
  return {name, QRN_UMBEL_PRINT_AUTO, name_of, convert, nullptr};
}
constexpr qrn_umbel_print_field_t qrn_umbel_pf_obj(const char* name, qrn_umbel_obj_print_fn print_obj) {
  return {name, QRN_UMBEL_PRINT_AUTO, nullptr, nullptr, print_obj};
}
constexpr qrn_umbel_print_field_t qrn_umbel_pf_rel_code(const char* name) {
  return {name, QRN_UMBEL_PRINT_REL_CODE, nullptr, nullptr, nullptr};
}
constexpr qrn_umbel_print_field_t qrn_umbel_pf_secret(const char* name) {
  return {name, QRN_UMBEL_PRINT_LENGTH, nullptr, nullptr, nullptr};
}

// Writes the fields of `body` named in the table, in table order. Every name
// must be a field of the body's message.
void qrn_umbel_print_fields(const ProtobufCMessage* body, const qrn_umbel_print_field_t* fields, size_t count,
                            char* text, size_t size);

// Conversions applied before naming: wire network type -> internal, the
// media-type mask (AUDIO, VIDEO, DATA bits), wire capability.
uint32_t qrn_umbel_print_conv_net_type(uint32_t wire);
uint32_t qrn_umbel_print_conv_media_mask(uint32_t wire);
uint32_t qrn_umbel_print_conv_ue_capa(uint32_t wire);
// Item printers: a feature registration or user agent as its object prints it.
void qrn_umbel_print_feat_register(const ProtobufCMessage* item, char* text, size_t size);
void qrn_umbel_print_user_agent(const ProtobufCMessage* item, char* text, size_t size);

// Entries several printers share.
inline constexpr qrn_umbel_print_field_t qrn_umbel_pf_result = qrn_umbel_pf_enum("result", qrn_result_type_get_name);
constexpr qrn_umbel_print_field_t qrn_umbel_pf_net_type(const char* name) {
  return qrn_umbel_pf_enum(name, qrn_net_type_get_name, qrn_umbel_print_conv_net_type);
}
constexpr qrn_umbel_print_field_t qrn_umbel_pf_comm_flags(const char* name) {
  return qrn_umbel_pf_enum(name, qrn_comm_type_get_name, qrn_umbel_print_conv_media_mask);
}
constexpr qrn_umbel_print_field_t qrn_umbel_pf_capas(const char* name) {
  return qrn_umbel_pf_enum(name, qrn_ue_capa_get_name, qrn_umbel_print_conv_ue_capa);
}
constexpr qrn_umbel_print_field_t qrn_umbel_pf_comp(const char* name) {
  return qrn_umbel_pf_enum(name, qrn_comp_type_get_name);
}
constexpr qrn_umbel_print_field_t qrn_umbel_pf_features(const char* name) {
  return qrn_umbel_pf_obj(name, qrn_umbel_print_feat_register);
}
inline constexpr qrn_umbel_print_field_t qrn_umbel_pf_ua = qrn_umbel_pf_obj("ua", qrn_umbel_print_user_agent);

// The shared result printer: result, rel_code, rel_phrase.
inline constexpr qrn_umbel_print_field_t qrn_umbel_result_print_fields[] = {
    qrn_umbel_pf_result, qrn_umbel_pf_rel_code("rel_code"), qrn_umbel_pf("rel_phrase")};
