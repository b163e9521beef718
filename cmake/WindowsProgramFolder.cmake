# The Windows program folder, bin/, as it is installed: snedar.exe beside the DLLs it loads
# (Qt's and the compiler's runtime), Qt's plugins in their folders (Qt looks for them in the
# program's folder), and Помощь/Help.chm. The tests, built into the same folder, take Qt's test
# DLL and its offscreen platform from there too; the installer leaves those two out.
if(NOT SNEDAR_WINDOWS_QT)
  message(FATAL_ERROR "SNEDAR_WINDOWS_QT must name the Qt folder scripts/windows/build-qt.sh printed")
endif()

set(SNEDAR_WINDOWS_DLLS Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
set(SNEDAR_WINDOWS_PLUGINS platforms/qwindows.dll styles/qwindowsvistastyle.dll)
set(snedar_test_dlls Qt6Test.dll)
set(snedar_test_plugins platforms/qoffscreen.dll)

set(program_folder_files)
foreach(dll ${SNEDAR_WINDOWS_DLLS} ${snedar_test_dlls})
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SNEDAR_WINDOWS_QT}/bin/${dll} ${out}
    DEPENDS ${SNEDAR_WINDOWS_QT}/bin/${dll} VERBATIM)
  list(APPEND program_folder_files ${out})
endforeach()
foreach(plugin ${SNEDAR_WINDOWS_PLUGINS} ${snedar_test_plugins})
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${plugin})
  get_filename_component(out_dir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SNEDAR_WINDOWS_QT}/plugins/${plugin} ${out}
    DEPENDS ${SNEDAR_WINDOWS_QT}/plugins/${plugin} VERBATIM)
  list(APPEND program_folder_files ${out})
endforeach()
add_custom_target(snedar_program_folder ALL DEPENDS ${program_folder_files} snedar_help_file)
add_dependencies(snedar snedar_program_folder)
