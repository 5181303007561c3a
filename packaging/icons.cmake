# The program's icons, rendered at build time from the one drawing: the hicolor theme's PNG sizes,
# of which the 32 px one is also the window icon compiled into the host and, with others, the
# Windows executable's icon. Included by the host's and the Windows build's projects alike.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)  # Debian: librsvg2-bin

set(VANTRELL_ICON_SVG "${CMAKE_CURRENT_LIST_DIR}/icons/co.vantrell.uploader.svg")
set(VANTRELL_ICON_DIR "${CMAKE_BINARY_DIR}/icons/hicolor")
set(VANTRELL_ICON_SIZES 16 24 32 48 64 128 256)

set(_vantrell_icon_pngs)
foreach(size IN LISTS VANTRELL_ICON_SIZES)
  set(folder "${VANTRELL_ICON_DIR}/${size}x${size}/apps")
  set(png "${folder}/co.vantrell.uploader.png")
  add_custom_command(
    OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    COMMAND "${RSVG_CONVERT}" --width=${size} --height=${size} --output "${png}" "${VANTRELL_ICON_SVG}"
    DEPENDS "${VANTRELL_ICON_SVG}"
    VERBATIM)
  list(APPEND _vantrell_icon_pngs "${png}")
endforeach()
add_custom_target(vantrell_icons ALL DEPENDS ${_vantrell_icon_pngs})

# The PNG of one rendered size; depend on it together with the target vantrell_icons.
function(vantrell_icon_png size out)
  set(${out} "${VANTRELL_ICON_DIR}/${size}x${size}/apps/co.vantrell.uploader.png" PARENT_SCOPE)
endfunction()
