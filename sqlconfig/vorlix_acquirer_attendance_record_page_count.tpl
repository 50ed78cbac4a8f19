select count(*) as records from vorlix_acquirer_attendance_record
where user_id = ?user_id{{if .create_time_sta}}
  and create_time {{.ge}} ?create_time_sta{{end}}{{if .create_time_end}}
  and create_time {{.le}} ?create_time_end{{end}}
