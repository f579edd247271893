# Removes what the last "cmake --install" of a build wrote, as the install
# noted it in RECORD: each file, where DESTDIR put it, then each folder that
# the install made and that is empty now, deepest first. Run by the build's
# "uninstall" target. A second run finds nothing noted, and says so.
if(NOT EXISTS "${RECORD}")
  message(FATAL_ERROR "nothing to remove: this build has installed nothing "
                      "since it last removed what it installed")
endif()
file(STRINGS "${RECORD}" lines)
set(folders "")
foreach(line IN LISTS lines)
  if(line MATCHES "^file (.+)$")
    message(STATUS "Removing: ${CMAKE_MATCH_1}")
    file(REMOVE "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^folder (.+)$")
    list(APPEND folders "${CMAKE_MATCH_1}")
  endif()
endforeach()
# A folder's path is longer than its parent's: the longest go first.
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
  file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    message(STATUS "Removing: ${folder}")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
file(REMOVE "${RECORD}")
