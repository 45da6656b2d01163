# fish completion for lorp
#
# Installed where fish looks for the completions of packages
# (share/fish/vendor_completions.d/lorp.fish).  Counts and intervals are
# left to the user; operands complete as file names, fish's default.

# Process IDs for --pid, from /proc, so that nothing else needs to be
# installed.
function __lorp_pids
    string replace -rf '^/proc/([0-9]+)$' '$1' -- /proc/*
end

complete -c lorp -s c -l bytes -x -d 'output the last K bytes, or from the Kth on with +K'
complete -c lorp -s f -l follow -f -d 'output appended data as the file grows' \
    -a 'name\t"follow the name, across rotation" descriptor\t"follow the open file (default)"'
complete -c lorp -s F -d 'same as --follow=name --retry'
complete -c lorp -s n -l lines -x -d 'output the last K lines, or from the Kth on with +K'
complete -c lorp -l max-unchanged-stats -x -d 'with --follow=name, reopen a file unchanged for N iterations'
complete -c lorp -l pid -x -a '(__lorp_pids)' -d 'with -f, terminate after process PID dies'
complete -c lorp -s q -l quiet -l silent -d 'never output headers giving file names'
complete -c lorp -l retry -d 'keep trying to open a file if it is inaccessible'
complete -c lorp -s s -l sleep-interval -x -d 'with -f, sleep about N seconds between iterations'
complete -c lorp -s v -l verbose -d 'always output headers giving file names'
complete -c lorp -s z -l zero-terminated -d 'line delimiter is NUL, not newline'
complete -c lorp -l debug -d 'tell on standard error how each file is followed'
complete -c lorp -l help -d 'display the help and exit'
complete -c lorp -l version -d 'output version information and exit'
