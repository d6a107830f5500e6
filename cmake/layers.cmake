# The layers of the source tree, held by the build.
#
# Each layer is one static library with its own include root: a folder under
# the build tree that holds a single link, "<layer>" -> src/<layer>. A target
# therefore reaches "core/args.h" only when it links zavo_core, and a lower
# layer that includes a higher one's header fails to compile.
#
#   platform            our layer in place of platform services (no toolkit),
#                       in rooms: async url net os codec bridge
#   platform_gtk        its GTK/WebKitGTK backend; only the executable links it
#   manifest            built-in configuration
#   core                shared command plumbing
#   journal config attempts   records, each with its commands
#   lib                 the application

function(zavo_include_root target name dir)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  if(NOT EXISTS ${root}/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${dir} ${root}/${name} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# zavo_layer(<name> [ROOMS folders...] [DEPENDS targets...] [PRIVATE targets...]):
# the library zavo_<name> from the *.cpp files of the calling folder and of
# the subfolders named in ROOMS.
function(zavo_layer name)
  cmake_parse_arguments(LAYER "" "" "ROOMS;DEPENDS;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(room ${LAYER_ROOMS})
    file(GLOB room_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.cpp)
    list(APPEND sources ${room_sources})
  endforeach()
  add_library(zavo_${name} STATIC ${sources})
  zavo_include_root(zavo_${name} ${name} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(zavo_${name} PUBLIC ${LAYER_DEPENDS} PRIVATE ${LAYER_PRIVATE})
endfunction()
