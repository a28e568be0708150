# Prints the folder cmake was started in on standard error: in script mode that is
# CMAKE_CURRENT_SOURCE_DIR. Configure time has no variable that says it.
message("${CMAKE_CURRENT_SOURCE_DIR}")
