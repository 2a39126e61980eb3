# Writes <name>.pb.h beside a protoc-c header: the message operations that
# every signalling layer calls, for each message the header declares.
#
#   cmake -DHEADER=<dir>/<name>.pb-c.h -DOUTPUT=<dir>/<name>.pb.h
#         -DUNPACK=<msg>,<msg>,... -P pb_ops.cmake
#
# Size, pack, pack-to-buffer and free forward to one generic body each
# (pb_msg.h) without a descriptor check; unpack exists only for the messages
# in UNPACK, the ones decoded on their own. protoc-c itself writes only the
# initialisers and descriptors (gen_pack_helpers = false in every file).
cmake_minimum_required(VERSION 3.25)

if(NOT HEADER OR NOT OUTPUT)
  message(FATAL_ERROR "pb_ops.cmake: HEADER and OUTPUT are required")
endif()
string(REPLACE "," ";" _unpack "${UNPACK}")

file(READ "${HEADER}" _hdr)
get_filename_component(_hdr_name "${HEADER}" NAME)
get_filename_component(_out_name "${OUTPUT}" NAME)

set(_out "/* Message operations for ${_hdr_name}. Made by the build, not edited. */\n")
string(MAKE_C_IDENTIFIER "QRN_PB_OPS_${_out_name}" _guard)
string(APPEND _out "#ifndef ${_guard}\n#define ${_guard}\n\n")
string(APPEND _out "#include \"${_hdr_name}\"\n")

# Operations of the imported files come with them.
string(REGEX MATCHALL "#include \"[A-Za-z0-9_]+\\.pb-c\\.h\"" _imports "${_hdr}")
foreach(_inc IN LISTS _imports)
  string(REGEX REPLACE "#include \"([A-Za-z0-9_]+)\\.pb-c\\.h\"" "\\1" _base "${_inc}")
  string(APPEND _out "#include \"${_base}.pb.h\"\n")
endforeach()
string(APPEND _out "#include \"signalling/proto/pb_msg.h\"\n\n")

# protoc-c declares each initialiser as
#   void   <c_name>__init
#                        (<Type>         *message);
# (the match stops before the ";", which would split the CMake list).
string(REGEX MATCHALL "void +[a-z0-9_]+__init\n +\\([A-Za-z0-9_]+ +\\*message\\)" _inits "${_hdr}")
set(_count 0)
foreach(_decl IN LISTS _inits)
  string(REGEX REPLACE "void +([a-z0-9_]+)__init\n.*" "\\1" _name "${_decl}")
  string(REGEX REPLACE ".*\\(([A-Za-z0-9_]+) +\\*message.*" "\\1" _type "${_decl}")
  string(APPEND _out
    "static inline size_t ${_name}__get_packed_size(const ${_type}* message) {\n"
    "  return pb_msg__get_packed_size(&message->base);\n}\n"
    "static inline size_t ${_name}__pack(const ${_type}* message, uint8_t* out) {\n"
    "  return pb_msg__pack(&message->base, out);\n}\n"
    "static inline size_t ${_name}__pack_to_buffer(const ${_type}* message, ProtobufCBuffer* buffer) {\n"
    "  return pb_msg__pack_to_buffer(&message->base, buffer);\n}\n"
    "static inline void ${_name}__free_unpacked(${_type}* message, ProtobufCAllocator* allocator) {\n"
    "  pb_msg__free_unpacked(&message->base, allocator);\n}\n")
  if(_name IN_LIST _unpack)
    string(APPEND _out
      "static inline ${_type}* ${_name}__unpack(ProtobufCAllocator* allocator, size_t len, const uint8_t* data) {\n"
      "  return (${_type}*)protobuf_c_message_unpack(&${_name}__descriptor, allocator, len, data);\n}\n")
  endif()
  math(EXPR _count "${_count} + 1")
endforeach()

if(_count EQUAL 0 AND _hdr MATCHES "struct +[A-Za-z0-9_]+\n{\n +ProtobufCMessage base;")
  message(FATAL_ERROR "pb_ops.cmake: ${_hdr_name} declares messages but no initialiser was recognised")
endif()

string(APPEND _out "\n#endif\n")

file(WRITE "${OUTPUT}" "${_out}")
