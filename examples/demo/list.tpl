@MsgDate  @FromName (@FromAddr) -> @ToName (@ToAddr): @Subject
