# cmake -DPARTS=<folder> -DOUT=<file> -P join_bundle.cmake
# Joins the parts of the bridge bundle, in the order of <folder>/parts.txt,
# into the one script text that the program carries.
file(STRINGS ${PARTS}/parts.txt parts)
set(text "")
foreach(part IN LISTS parts)
  file(READ ${PARTS}/${part} piece)
  string(APPEND text "${piece}")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
