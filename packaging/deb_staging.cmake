# Run by cpack on the Debian package's staging tree before it is packed
# (CPACK_PRE_BUILD_SCRIPTS). Takes out the files that another Debian package
# owns at the same path, which dpkg would refuse to overwrite:
# - usr/share/kdenlive/kdenliveeffectscategory.rc is kdenlive-data's. The
#   install puts the merged list there so that a Kdenlive reads it before its
#   own (a prefix such as /usr/local comes first); under /usr the package
#   would replace Kdenlive's own file, so the packaged filters keep Kdenlive's
#   default category.
set(owned_elsewhere usr/share/kdenlive/kdenliveeffectscategory.rc)
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}" "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  foreach(owned IN LISTS owned_elsewhere)
    if(file MATCHES "(^|/)${owned}$")
      file(REMOVE "${CPACK_TEMPORARY_DIRECTORY}/${file}")
      message(STATUS "Left out of the Debian package (another package owns it): /${owned}")
    endif()
  endforeach()
endforeach()
