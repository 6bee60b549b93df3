# The whisper.cpp library, for the engine that transcribes in the service's own process. It is
# linked from the build that scripts/setup-whisper.sh makes of the whisper program, so the
# program and the service run the same source and there is nothing more to fetch or build.
# When that build is there, the target zorvane_whisper links its static libraries and sees its
# headers; otherwise the service builds without it and says so once.

# The version is written once, in the set-up script.
set(setup_script ${PROJECT_SOURCE_DIR}/scripts/setup-whisper.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${setup_script})
file(STRINGS ${setup_script} version_line REGEX "^readonly WHISPER_VERSION=")
string(REGEX REPLACE "^readonly WHISPER_VERSION=" "" ZORVANE_WHISPER_VERSION "${version_line}")

set(ZORVANE_WHISPER_BUILD "" CACHE PATH
    "The whisper.cpp build tree whose libraries the service links (empty: the checkout's .whisper-src/build-<version>, which scripts/setup-whisper.sh makes)")
# CI builds everything after the whisper build, so there a missing library is a fault.
if(DEFINED ENV{CI})
  set(whisper_required_default ON)
else()
  set(whisper_required_default OFF)
endif()
option(ZORVANE_WHISPER_REQUIRED "Fail to configure when that build is not there" ${whisper_required_default})

# The libraries in link order: each one's symbols come from those after it.
set(whisper_archives src/libwhisper.a ggml/src/libggml.a ggml/src/libggml-cpu.a ggml/src/libggml-base.a)

# Defines zorvane_whisper from the build tree `build`, or sets `reason` to why it cannot.
function(zorvane_whisper_import build)
  if(NOT EXISTS ${build}/CMakeCache.txt)
    set(reason "there is no whisper.cpp build in ${build}" PARENT_SCOPE)
    return()
  endif()
  load_cache(${build} READ_WITH_PREFIX whisper_ CMAKE_HOME_DIRECTORY GGML_OPENMP_ENABLED OpenMP_gomp_LIBRARY)
  set(source ${whisper_CMAKE_HOME_DIRECTORY})
  # The set-up script tells a source's version the same way.
  set(project_line "")
  if(EXISTS ${source}/CMakeLists.txt)
    file(STRINGS ${source}/CMakeLists.txt project_line
         REGEX "^project\\(\"whisper.cpp\" VERSION ${ZORVANE_WHISPER_VERSION}\\)")
  endif()
  if(NOT project_line)
    set(reason "${build} is not built from a whisper.cpp ${ZORVANE_WHISPER_VERSION} source" PARENT_SCOPE)
    return()
  endif()
  list(TRANSFORM whisper_archives PREPEND ${build}/ OUTPUT_VARIABLE archives)
  foreach(archive ${archives})
    if(NOT EXISTS ${archive})
      set(reason "the whisper.cpp build lacks ${archive}" PARENT_SCOPE)
      return()
    endif()
  endforeach()

  add_library(zorvane_whisper INTERFACE)
  target_include_directories(zorvane_whisper SYSTEM INTERFACE ${source}/include ${source}/ggml/include)
  target_link_libraries(zorvane_whisper INTERFACE ${archives} Threads::Threads m ${CMAKE_DL_LIBS})
  # Built with GCC's OpenMP, the libraries need its runtime whichever compiler links them.
  if(whisper_GGML_OPENMP_ENABLED)
    target_link_libraries(zorvane_whisper INTERFACE ${whisper_OpenMP_gomp_LIBRARY})
  endif()
  target_compile_definitions(zorvane_whisper INTERFACE ZORVANE_WHISPER_LIBRARY=1)
  set(reason "" PARENT_SCOPE)
endfunction()

set(whisper_build ${ZORVANE_WHISPER_BUILD})
if(NOT whisper_build)
  set(whisper_build ${PROJECT_SOURCE_DIR}/.whisper-src/build-${ZORVANE_WHISPER_VERSION})
endif()
zorvane_whisper_import(${whisper_build})
if(NOT reason)
  message(STATUS "Linking the whisper.cpp ${ZORVANE_WHISPER_VERSION} library of ${whisper_build}")
elseif(ZORVANE_WHISPER_REQUIRED)
  message(FATAL_ERROR "${reason}; this build needs the whisper library: run scripts/setup-whisper.sh first")
else()
  message(NOTICE "-- ${reason}: the service is built without the whisper library, and refuses "
                 "WHISPER_ENGINE=library (run scripts/setup-whisper.sh, then configure again)")
endif()
