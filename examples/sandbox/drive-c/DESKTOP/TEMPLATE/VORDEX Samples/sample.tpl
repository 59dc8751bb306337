A sample kept in a subdirectory
