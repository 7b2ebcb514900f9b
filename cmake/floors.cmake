# One static library per folder of src/ (a floor). A floor sees its own headers and those of
# the floors it names, each through a folder that holds that floor alone, so an include of a
# higher floor does not compile.
#
#   vorin_floor(<name> [<extra sources>...] [EXCLUDE <files of the folder>...]
#               [FLOORS <lower floors>...] [PUBLIC <libs>...] [PRIVATE <libs>...])
include_guard(GLOBAL)

# Warnings (errors in CI) and the sanitizers, target by target.
function(vorin_compile_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VORIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(VORIN_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

function(vorin_floor name)
  cmake_parse_arguments(FLOOR "" "" "EXCLUDE;FLOORS;PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  # Back ends of other operating systems stand beside the POSIX ones.
  list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  foreach(file ${FLOOR_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/src/${name}/${file})
  endforeach()
  add_library(${name} STATIC ${sources} ${FLOOR_UNPARSED_ARGUMENTS})
  set(root ${CMAKE_BINARY_DIR}/floors/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PRIVATE ${FLOOR_FLOORS} ${FLOOR_PRIVATE} PUBLIC ${FLOOR_PUBLIC})
  vorin_compile_options(${name})
endfunction()
