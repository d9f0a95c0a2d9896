# Each library sees the headers of the libraries it links and no others. A library publishes its own
# folder under a tree of its own, <build>/layers/<target>/<folder> (a link to the sources), and only
# that tree goes on the include path of the library and of whoever links it; headers are still named
# by their path from the project root ("platform/http/handler.hpp").
#
# With QUILLNEST_HEADER_CHECK, every header of a library is also compiled on its own, so that none
# leans on what its includer happened to include first.

option(QUILLNEST_HEADER_CHECK "Compile every header of the libraries on its own" OFF)

function(quillnest_publish_library target)
  get_target_property(source_dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${source_dir})
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${source_dir} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
  set_property(GLOBAL APPEND PROPERTY QUILLNEST_PUBLISHED_FOLDERS ${folder})
  string(MAKE_C_IDENTIFIER ${folder} folder_id)
  set_property(GLOBAL APPEND PROPERTY QUILLNEST_FOLDER_${folder_id} ${target})
endfunction()

# One object file a header, each including only that header, built with the usage requirements of
# the libraries of its folder.
function(quillnest_check_headers folder)
  string(MAKE_C_IDENTIFIER ${folder} folder_id)
  get_property(targets GLOBAL PROPERTY QUILLNEST_FOLDER_${folder_id})
  file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.hpp)
  set(sources)
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER ${header} name)
    set(source ${CMAKE_BINARY_DIR}/header_check/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n" @ONLY)
    list(APPEND sources ${source})
  endforeach()
  if(sources)
    add_library(${folder_id}_header_check OBJECT ${sources})
    target_link_libraries(${folder_id}_header_check PRIVATE ${targets})
  endif()
endfunction()

# Publishes every library defined in the given folders and below, and checks their headers.
function(quillnest_publish_libraries)
  quillnest_publish_libraries_in(${ARGN})
  if(QUILLNEST_HEADER_CHECK)
    get_property(folders GLOBAL PROPERTY QUILLNEST_PUBLISHED_FOLDERS)
    list(REMOVE_DUPLICATES folders)
    foreach(folder IN LISTS folders)
      quillnest_check_headers(${folder})
    endforeach()
  endif()
endfunction()

function(quillnest_publish_libraries_in)
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      # A library that names its own include directories (generated headers) publishes nothing else.
      get_target_property(own_includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
      if(type MATCHES "^(STATIC|SHARED|OBJECT|INTERFACE)_LIBRARY$" AND NOT own_includes)
        quillnest_publish_library(${target})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      quillnest_publish_libraries_in(${subdirs})
    endif()
  endforeach()
endfunction()
