# cmake -DSOURCE=<page set> -DCIBLE=<web folder beside the programs> -P PagesWeb.cmake
# Copies the page set into the web folder when the folder does not exist or
# holds no page yet (the recorder may have made it empty, or put a converted
# film in it); a folder with pages of its own is left as it is.
file(GLOB pages "${CIBLE}/*.htm" "${CIBLE}/*.html" "${CIBLE}/*.HTM" "${CIBLE}/*.HTML")
if(pages)
  return()
endif()
file(COPY "${SOURCE}/" DESTINATION "${CIBLE}")
message(STATUS "Web pages installed in ${CIBLE}")
