# The Python module and the desktop program run scenes through the scene
# library, never through the renderer's code: no file of theirs may include a
# header of src/apps/cli, whether by its public name (nebrix/cli/...) or by a
# path into that folder. Run as: cmake -DSOURCE_DIR=<project> -P this file.
set(offences "")
foreach(app python desktop)
  file(GLOB_RECURSE files "${SOURCE_DIR}/src/apps/${app}/*")
  foreach(file ${files})
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${lines})
      if(line MATCHES "nebrix/cli/" OR line MATCHES "apps/cli/" OR line MATCHES "\\.\\./cli/")
        string(APPEND offences "  ${file}: ${line}\n")
      else()
        # A bare name the renderer's folder holds, reached through an include path.
        if(line MATCHES "[\"<]([^\">]+)[\">]")
          set(name "${CMAKE_MATCH_1}")
          get_filename_component(here "${file}" DIRECTORY)
          if(NOT EXISTS "${here}/${name}" AND EXISTS "${SOURCE_DIR}/src/apps/cli/${name}")
            string(APPEND offences "  ${file}: ${line}\n")
          endif()
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
if(offences)
  message(FATAL_ERROR "files of the Python module or the desktop program include the renderer's headers:\n${offences}")
endif()
