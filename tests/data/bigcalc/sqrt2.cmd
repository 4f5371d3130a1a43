echo 'scale=16310; sqrt(2)' | BC_LINE_LENGTH=0 bc -l | cut -c1-16302 > sqrt2.txt
