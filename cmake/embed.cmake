# quorvel_embed(target name=path ...) builds a static library that carries each
# file's bytes and a lookup table by name (see src/core/resources.h).
function(quorvel_embed target)
  set(asm "${CMAKE_BINARY_DIR}/${target}.S")
  set(cpp "${CMAKE_BINARY_DIR}/${target}.cpp")
  set(asm_text ".section .note.GNU-stack,\"\",@progbits\n.section .rodata\n")
  set(table "")
  set(decls "")
  set(depends "")
  set(i 0)
  foreach(pair IN LISTS ARGN)
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} name)
    math(EXPR after "${eq} + 1")
    string(SUBSTRING "${pair}" ${after} -1 path)
    string(APPEND asm_text ".balign 16\n.global quorvel_res_${i}_begin\nquorvel_res_${i}_begin:\n.incbin \"${path}\"\n.global quorvel_res_${i}_end\nquorvel_res_${i}_end:\n.byte 0\n")
    string(APPEND decls "extern const char quorvel_res_${i}_begin[];\nextern const char quorvel_res_${i}_end[];\n")
    string(APPEND table "    {\"${name}\", {quorvel_res_${i}_begin, static_cast<std::size_t>(quorvel_res_${i}_end - quorvel_res_${i}_begin)}},\n")
    list(APPEND depends "${path}")
    math(EXPR i "${i} + 1")
  endforeach()
  file(CONFIGURE OUTPUT "${asm}" CONTENT "${asm_text}")
  file(CONFIGURE OUTPUT "${cpp}" CONTENT "#include <cstddef>
#include <string_view>
#include <utility>
#include \"core/resources.h\"
extern \"C\" {
${decls}}
namespace quorvel {
std::span<const std::pair<std::string_view, std::string_view>> Resources() {
  static const std::pair<std::string_view, std::string_view> table[] = {
${table}    {\"\", {}}};
  return {table, sizeof(table) / sizeof(table[0]) - 1};
}
}  // namespace quorvel
")
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${depends}")
  add_library(${target} STATIC "${asm}" "${cpp}")
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()
